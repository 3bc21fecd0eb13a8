#include "platform/macos/service.h"

int main(int argc, char** argv) { return libvantrel::platform::macos::service_entry(argc, argv); }
