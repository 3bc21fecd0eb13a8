#include "base/thread_body.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"

namespace {

using zeb_common::log::CaptureSink;
using zeb_common::log::Level;

TEST(RunThreadBody, WhatEscapesIsLoggedAndEndsOnlyThatThread) {
  const struct {
    const char* name;
    std::function<void()> body;
    std::vector<std::string> errors;
  } cases[] = {
      {"allocation failure", [] { throw std::bad_alloc(); }, {"probe thread ended: std::bad_alloc"}},
      {"std::exception", [] { throw std::runtime_error("lost"); }, {"probe thread ended: lost"}},
      {"something else", [] { throw 7; }, {"probe thread ended: unknown exception"}},
      {"a body that returns", [] {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureSink sink;
    bool returned = false;
    std::thread([&] {
      zeb_common::run_thread_body("libvantrel::common", "probe", c.body);
      returned = true;
    }).join();
    EXPECT_TRUE(returned);
    EXPECT_EQ(sink.messages(Level::Error), c.errors);
    for (const auto& e : sink.entries()) EXPECT_EQ(e.target, "libvantrel::common");
  }
}

}  // namespace
