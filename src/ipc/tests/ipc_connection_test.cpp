#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/write.hpp>

#include <memory>
#include <string>

#include "ipc/connection.h"
#include "ipc/data_writer.h"

namespace libvantrel::ipc {
namespace {

namespace asio = boost::asio;
using zeb_common::ErrorKind;
using zeb_common::Result;
using zeb_common::bytes_codec::BytesCodec;
using zeb_common::bytes_codec::BytesMut;
using Clock = std::chrono::steady_clock;
using Message = Result<std::optional<Data>>;

std::string frame_of(const Data& d) {
  BytesCodec codec;
  BytesMut out(64);
  EXPECT_TRUE(encode_data_frame(codec, d, out).has_value());
  return std::string(out.str());
}

std::string frame_of_text(std::string_view payload) {
  BytesCodec codec;
  BytesMut out(64);
  EXPECT_TRUE(codec.encode(std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()), out)
                  .has_value());
  return std::string(out.str());
}

// The outcome of one spawned operation, filled in when it completes.
template <class T>
struct Op {
  std::optional<T> result;
  bool done() const { return result.has_value(); }
};

// One connection under test over a socket pair; the test plays the peer on `far`
// with plain socket calls and drives the single-threaded io_context by hand.
class IpcConnectionTest : public ::testing::Test {
 protected:
  IpcConnectionTest() {
    IpcConnection::Socket near(io);
    asio::local::connect_pair(near, far);
    conn.emplace(std::move(near));
  }

  template <class T>
  std::shared_ptr<Op<T>> start(asio::awaitable<T> aw, asio::cancellation_slot slot = {}) {
    auto op = std::make_shared<Op<T>>();
    asio::co_spawn(io, std::move(aw), asio::bind_cancellation_slot(slot, [op](std::exception_ptr e, T v) {
                     if (e) std::rethrow_exception(e);
                     op->result.emplace(std::move(v));
                   }));
    return op;
  }

  // Runs every handler that is ready, without blocking.
  void poll() {
    io.restart();
    while (io.poll() > 0) {
    }
  }

  Message next() {
    auto op = start(conn->next());
    poll();
    EXPECT_TRUE(op->done()) << "next() is still waiting";
    return op->done() ? std::move(*op->result) : Message{};
  }

  Message next_timeout(std::uint64_t ms) {
    auto op = start(conn->next_timeout(ms));
    poll();
    EXPECT_TRUE(op->done()) << "next_timeout() is still waiting";
    return op->done() ? std::move(*op->result) : Message{};
  }

  void peer_write(std::string_view bytes) { asio::write(far, asio::buffer(bytes.data(), bytes.size())); }

  // Everything the peer can read right now.
  std::string peer_read_available() {
    far.non_blocking(true);
    std::string got;
    char buf[65536];
    for (;;) {
      boost::system::error_code ec;
      const std::size_t n = far.read_some(asio::buffer(buf), ec);
      if (ec) break;
      got.append(buf, n);
    }
    return got;
  }

  // Runs `send` while the peer reads; expects it to succeed and gives all the peer read.
  std::string read_while_sending(asio::awaitable<Result<>> send) {
    auto op = start(std::move(send));
    std::string got;
    for (int rounds = 0; !op->done() && rounds < 100000; ++rounds) {
      got += peer_read_available();
      poll();
    }
    EXPECT_TRUE(op->done() && op->result->has_value()) << "the send did not succeed";
    return got + peer_read_available();
  }

  // Fills the socket from our side until it takes no more, bypassing the connection.
  std::size_t fill_socket() {
    auto& s = conn->socket();
    const std::string chunk(65536, 'j');
    std::size_t total = 0;
    for (;;) {
      boost::system::error_code ec;
      const std::size_t n = s.write_some(asio::buffer(chunk), ec);
      if (ec) break;
      total += n;
    }
    return total;
  }

  static void expect_message(const Message& m, const Data& want) {
    ASSERT_TRUE(m.has_value()) << m.error();
    ASSERT_TRUE(m->has_value()) << "frame gave no message";
    EXPECT_EQ(**m, want);
  }
  static void expect_no_message(const Message& m) {
    ASSERT_TRUE(m.has_value()) << m.error();
    EXPECT_FALSE(m->has_value());
  }
  static void expect_error(const Message& m, std::string_view text) {
    ASSERT_FALSE(m.has_value());
    EXPECT_EQ(m.error().message(), text);
  }

  asio::io_context io;
  IpcConnection::Socket far{io};
  std::optional<IpcConnection> conn;
};

TEST(IpcConnectionDeadline, AddsTheLimitAndCapsAtThirtyYears) {
  const auto now = Clock::now();
  EXPECT_EQ(ipc_deadline(now, 0), now);
  EXPECT_EQ(ipc_deadline(now, 1500), now + std::chrono::milliseconds(1500));
  const auto cap = now + std::chrono::seconds(946'080'000);
  EXPECT_EQ(ipc_deadline(now, std::numeric_limits<std::uint64_t>::max()), cap);
  const auto room_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now).count());
  EXPECT_EQ(ipc_deadline(now, room_ms + 1), cap);
  EXPECT_LT(ipc_deadline(now, room_ms - 1), Clock::time_point::max());
  EXPECT_GT(ipc_deadline(now, room_ms - 1), cap);
}

TEST(IpcConnectionFrame, HeaderCarriesLengthAndHeaderSize) {
  EXPECT_EQ(frame_of(data::Close{}), std::string("\x34") + R"({"t":"Close"})");  // 13 << 2
  const std::string long_text(100, 'a');
  const std::string json = data_to_json(data::CmErr{long_text});
  ASSERT_EQ(json.size(), 120u);
  EXPECT_EQ(frame_of(data::CmErr{long_text}), std::string("\xe1\x01") + json);  // (120 << 2) | 1
}

TEST_F(IpcConnectionTest, FrameArrivingOneByteAtATime) {
  const std::string frame = frame_of(data::SyncConfig{});
  auto op = start(conn->next());
  for (std::size_t i = 0; i + 1 < frame.size(); ++i) {
    peer_write(frame.substr(i, 1));
    poll();
    ASSERT_FALSE(op->done()) << "after byte " << i;
  }
  peer_write(frame.substr(frame.size() - 1));
  poll();
  ASSERT_TRUE(op->done());
  expect_message(*op->result, data::SyncConfig{});
}

TEST_F(IpcConnectionTest, FramesOfOneReadComeOutOnePerCallAndABufferedFrameBeatsAZeroLimit) {
  peer_write(frame_of(data::Close{}) + frame_of(data::SyncConfig{}));
  expect_message(next(), data::Close{});
  expect_message(next_timeout(0), data::SyncConfig{});
  expect_error(next_timeout(0), "deadline has elapsed");
}

TEST_F(IpcConnectionTest, CompleteFramesComeBeforeEndOfStream) {
  peer_write(frame_of(data::Close{}));
  far.close();
  expect_message(next(), data::Close{});
  expect_error(next(), "reset by the peer");
  expect_error(next(), "reset by the peer");
}

// Cut after the header alone, and inside the payload.
class IpcConnectionCutTest : public IpcConnectionTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(IpcConnectionCutTest, EndOfStreamInsideAFrame) {
  const std::string frame = frame_of(data::SyncConfig{});
  peer_write(frame.substr(0, GetParam()));
  far.close();
  const Message m = next();
  expect_error(m, "bytes remaining on stream");
  EXPECT_EQ(m.error().kind(), ErrorKind::Other);
  expect_error(next(), "reset by the peer");
  expect_error(next(), "reset by the peer");
}
INSTANTIATE_TEST_SUITE_P(Cuts, IpcConnectionCutTest, ::testing::Values(1, 10));

TEST_F(IpcConnectionTest, ReadErrorIsReportedOnceThenEndOfStream) {
  // A peer that closes with our bytes unread resets the connection.
  const Data msg = data::Close{};
  auto sent = start(conn->send(msg));
  poll();
  ASSERT_TRUE(sent->done() && sent->result->has_value());
  far.close();
  const Message m = next();
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().kind(), ErrorKind::ConnectionReset) << m.error();
  expect_error(next(), "reset by the peer");
}

TEST_F(IpcConnectionTest, UndecodableFramesGiveNoMessageAndKeepTheConnection) {
  const std::string frames[] = {
      std::string(1, '\0'),                    // empty frame
      frame_of_text("\xff\xfe"),               // not UTF-8
      frame_of_text(R"({"t":"Close"}x)"),      // trailing characters
      frame_of_text(R"({"t":"NoSuchKind"})"),  // unknown variant
  };
  for (const std::string& f : frames) {
    peer_write(f);
    expect_no_message(next());
  }
  peer_write(frame_of_text("{\"t\":\"Close\"}  \n"));
  expect_message(next(), data::Close{});
}

TEST_F(IpcConnectionTest, DeadlinePassingMidFrameKeepsThePartReceived) {
  const std::string frame = frame_of(data::SyncConfig{});
  peer_write(frame.substr(0, 3));
  expect_error(next_timeout(0), "deadline has elapsed");
  peer_write(frame.substr(3));
  expect_message(next(), data::SyncConfig{});
}

TEST_F(IpcConnectionTest, SilentPeerRunsIntoTheDeadline) {
  const auto before = Clock::now();
  auto op = start(conn->next_timeout(20));
  io.run();  // returns once the timer has ended the wait
  ASSERT_TRUE(op->done());
  expect_error(*op->result, "deadline has elapsed");
  EXPECT_GE(Clock::now() - before, std::chrono::milliseconds(20));
  peer_write(frame_of(data::Close{}));
  expect_message(next(), data::Close{});
}

TEST_F(IpcConnectionTest, WaitingReadWakesForAFrameBeforeTheDeadline) {
  auto op = start(conn->next_timeout(600'000));
  poll();
  ASSERT_FALSE(op->done());
  peer_write(frame_of(data::Close{}));
  poll();
  ASSERT_TRUE(op->done());
  expect_message(*op->result, data::Close{});
}

TEST_F(IpcConnectionTest, SendWritesOneFrame) {
  const Data msg = data::SyncConfig{};
  auto op = start(conn->send(msg));
  poll();
  ASSERT_TRUE(op->done());
  EXPECT_TRUE(op->result->has_value());
  EXPECT_EQ(conn->buffered_write_bytes(), 0u);
  EXPECT_EQ(peer_read_available(), frame_of(msg));
}

// An encoded frame larger than the socket takes: what the socket did not take is buffered,
// an abandoned send loses none of it, and the next send writes it first.
TEST_F(IpcConnectionTest, EncodedFrameTheSocketTakesInPartsArrivesWhole) {
  const std::string big = frame_of(data::CmErr{std::string(1 << 20, 'e')});
  asio::cancellation_signal cancel;
  auto op = start(conn->send_encoded(big), cancel.slot());
  poll();
  EXPECT_FALSE(op->done()) << "send did not wait for the socket";
  const std::size_t held = conn->buffered_write_bytes();
  EXPECT_GT(held, 0u);
  EXPECT_LT(held, big.size());
  cancel.emit(asio::cancellation_type::terminal);
  poll();
  ASSERT_TRUE(op->done());
  EXPECT_EQ(conn->buffered_write_bytes(), held);

  const std::string last = frame_of(data::Close{});
  EXPECT_EQ(read_while_sending(conn->send_encoded(last)), big + last);
}

// A peer that does not read: abandoned sends keep their bytes, a send finding 8192 or
// more bytes buffered flushes them before adding its own frame, and once the peer
// reads, everything arrives in order with no frame cut into another.
TEST_F(IpcConnectionTest, PeerThatDoesNotRead) {
  const std::size_t junk = fill_socket();
  ASSERT_GT(junk, 0u);

  auto abandon = [&](const Data& d) {
    asio::cancellation_signal cancel;
    auto op = start(conn->send(d), cancel.slot());
    poll();
    EXPECT_FALSE(op->done()) << "send did not wait for the socket";
    cancel.emit(asio::cancellation_type::terminal);
    poll();
    ASSERT_TRUE(op->done());
    EXPECT_FALSE(op->result->has_value());
  };

  const Data small = data::CmErr{"small"};
  abandon(small);
  EXPECT_EQ(conn->buffered_write_bytes(), frame_of(small).size());  // below the limit: appended

  const Data big = data::CmErr{std::string(20000, 'b')};
  abandon(big);
  const std::size_t held = frame_of(small).size() + frame_of(big).size();
  EXPECT_EQ(conn->buffered_write_bytes(), held);

  const Data third = data::CmErr{"third"};
  abandon(third);
  EXPECT_EQ(conn->buffered_write_bytes(), held);  // over the limit: waited before appending

  const Data last = data::Close{};
  EXPECT_EQ(read_while_sending(conn->send(last)),
            std::string(junk, 'j') + frame_of(small) + frame_of(big) + frame_of(last));
}

TEST_F(IpcConnectionTest, SendToAClosedPeerFailsWithoutClosing) {
  far.close();
  const Data msg = data::SyncConfig{};
  auto op = start(conn->send(msg));
  poll();
  ASSERT_TRUE(op->done());
  ASSERT_FALSE(op->result->has_value());
  EXPECT_EQ(op->result->error().kind(), ErrorKind::BrokenPipe);
  EXPECT_EQ(op->result->error().message(), "Broken pipe (os error 32)");
  EXPECT_TRUE(conn->socket().is_open());
  EXPECT_EQ(conn->buffered_write_bytes(), frame_of(msg).size());
}

}  // namespace
}  // namespace libvantrel::ipc
