// Switch-sides tokens and the control-permission question, over a test channel whose server
// hands every kind to the handler.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>

#include "ipc/connection.h"
#include "ipc/data_writer.h"
#include "ipc/handler.h"
#include "ipc/server.h"
#include "ipc/switch_sides.h"
#include "server/connection.h"

namespace libvantrel::ipc {
namespace {

namespace asio = boost::asio;
using Reply = std::optional<Data>;

// Follows every request; its reply tells that the request itself got none.
Data sentinel() { return data::SwitchSidesUuid{{"sentinel", "sentinel", std::nullopt}}; }
Data sentinel_reply() { return data::SwitchSidesUuid{{"sentinel", "sentinel", false}}; }

asio::awaitable<void> play(IpcConnection& peer, const std::vector<Data>& requests, std::vector<Reply>& replies) {
  const Data follower = sentinel();
  for (const Data& request : requests) {
    auto sent = co_await peer.send(request);
    EXPECT_TRUE(sent.has_value());
    sent = co_await peer.send(follower);
    EXPECT_TRUE(sent.has_value());
    auto first = co_await peer.next();
    if (!first.has_value() || !first->has_value()) {
      ADD_FAILURE() << "no message after " << request;
      break;
    }
    if (**first == sentinel_reply()) {
      replies.emplace_back();
      continue;
    }
    replies.emplace_back(std::move(**first));
    auto second = co_await peer.next();
    EXPECT_TRUE(second.has_value() && second->has_value() && **second == sentinel_reply())
        << "more than one reply to " << request;
  }
  peer.socket().close();
}

// Each request's reply, or none when it got none.
std::vector<Reply> exchange(std::vector<Data> requests) {
  asio::io_context io(1);
  IpcConnection::Socket a(io), b(io);
  asio::local::connect_pair(a, b);
  IpcConnection peer(std::move(a));
  std::vector<Reply> replies;
  asio::co_spawn(io, serve_ipc_connection(IpcConnection(std::move(b)), "_test"), asio::detached);
  asio::co_spawn(io, play(peer, requests, replies), asio::detached);
  io.run();
  return replies;
}
Reply ask(Data request) {
  auto replies = exchange({std::move(request)});
  return replies.empty() ? Reply{} : std::move(replies.front());
}

std::string text_of(const Reply& reply) { return reply ? data_to_json(*reply) : "no reply"; }

class Requests : public ::testing::Test {
 protected:
  Requests() { reset(); }
  ~Requests() override { reset(); }
  static void reset() {
    server::connection::CONTROL_CONNECTIONS().list.clear();
    server::connection::SWITCH_SIDES_TOKENS().by_key.clear();
  }
};

// ---------------------------------------------------------------------------------
// Switch-sides tokens and control permissions.

std::chrono::steady_clock::time_point g_now{std::chrono::hours(1000)};
std::chrono::steady_clock::time_point fake_now() { return g_now; }

class SwitchSides : public Requests {
 protected:
  SwitchSides() { detail::set_switch_sides_clock_for_test(fake_now); }
  ~SwitchSides() override { detail::set_switch_sides_clock_for_test(nullptr); }

  // A token issued for `key` over the channel.
  static std::string issue(const std::string& key) {
    auto reply = ask(data::SwitchSidesRequest{key});
    auto* token = reply ? reply->get_if<data::SwitchSidesRequest>() : nullptr;
    EXPECT_NE(token, nullptr) << text_of(reply);
    return token ? token->payload : std::string();
  }
  static Reply question(const std::string& text, const std::string& key) {
    return ask(data::SwitchSidesUuid{{text, key, std::nullopt}});
  }
  static Reply answer(const std::string& text, const std::string& key, bool valid) {
    return Data(data::SwitchSidesUuid{{text, key, valid}});
  }
};

TEST_F(SwitchSides, IssuedTokenIsAcceptedOnceWithinTenSeconds) {
  const std::string token = issue("peer-1");
  ASSERT_EQ(token.size(), 36u);
  EXPECT_EQ(token[14], '4') << token;
  EXPECT_NE(std::string("89ab").find(token[19]), std::string::npos) << token;
  EXPECT_EQ(parse_uuid(token).has_value(), true);

  g_now += std::chrono::milliseconds(9999);
  EXPECT_EQ(text_of(question(token, "peer-1")), text_of(answer(token, "peer-1", true)));
  EXPECT_EQ(text_of(question(token, "peer-1")), text_of(answer(token, "peer-1", false))) << "consumed";
}

TEST_F(SwitchSides, TokenOfTenSecondsIsPrunedByAnyCheck) {
  const std::string token = issue("peer-1");
  const std::string other = issue("peer-2");
  g_now += std::chrono::seconds(10);
  EXPECT_EQ(text_of(question(other, "peer-x")), text_of(answer(other, "peer-x", false)));
  EXPECT_TRUE(server::connection::SWITCH_SIDES_TOKENS().by_key.empty()) << "both pruned";
  EXPECT_EQ(text_of(question(token, "peer-1")), text_of(answer(token, "peer-1", false)));
}

TEST_F(SwitchSides, TokenCreatedAfterNowStays) {
  const std::string token = issue("peer-1");
  g_now -= std::chrono::seconds(30);
  EXPECT_EQ(text_of(question(token, "peer-1")), text_of(answer(token, "peer-1", true)));
}

TEST_F(SwitchSides, EveryUuidFormIsReadAndEchoed) {
  auto upper = [](std::string t) {
    for (auto& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return t;
  };
  auto bare = [](std::string t) {
    std::erase(t, '-');
    return t;
  };
  const std::vector<std::function<std::string(const std::string&)>> forms = {
      [](const std::string& t) { return t; },
      upper,
      [](const std::string& t) { return "{" + t + "}"; },
      [](const std::string& t) { return "urn:uuid:" + t; },
      bare,
      [&](const std::string& t) { return upper(bare(t)); },
  };
  for (const auto& form : forms) {
    const std::string text = form(issue("k"));
    SCOPED_TRACE(text);
    EXPECT_EQ(text_of(question(text, "k")), text_of(answer(text, "k", true)));
  }
}

TEST_F(SwitchSides, MalformedTextIsFalseAndLeavesTokensAlone) {
  const std::string token = issue("k");
  for (const std::string& bad : {std::string("not-a-uuid"), token.substr(1), "{" + token, token + "}",
                                "urn:uuid:" + token.substr(0, 35) + "g", "URN:UUID:" + token,
                                token.substr(0, 8) + "+" + token.substr(9), std::string()}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(text_of(question(bad, "k")), text_of(answer(bad, "k", false)));
  }
  g_now += std::chrono::seconds(9);
  EXPECT_EQ(text_of(question(token, "k")), text_of(answer(token, "k", true)));
}

TEST_F(SwitchSides, WrongKeyOrWrongTokenIsFalse) {
  const std::string token = issue("k");
  std::string changed = token;
  changed.back() = changed.back() == '0' ? '1' : '0';
  EXPECT_EQ(text_of(question(token, "other")), text_of(answer(token, "other", false)));
  EXPECT_EQ(text_of(question(changed, "k")), text_of(answer(changed, "k", false)));
  EXPECT_EQ(text_of(question(token, "k")), text_of(answer(token, "k", true))) << "a wrong guess keeps the token";
}

TEST_F(SwitchSides, SecondRequestForAKeyReplacesTheFirstToken) {
  const std::string first = issue("k");
  const std::string second = issue("k");
  EXPECT_NE(first, second);
  EXPECT_EQ(text_of(question(first, "k")), text_of(answer(first, "k", false)));
  EXPECT_EQ(text_of(question(second, "k")), text_of(answer(second, "k", true)));
}

TEST_F(SwitchSides, PeerAnswerGetsNoReply) {
  const std::string token = issue("k");
  EXPECT_FALSE(ask(data::SwitchSidesUuid{{token, "k", true}}).has_value());
  EXPECT_FALSE(ask(data::SwitchSidesUuid{{token, "k", false}}).has_value());
  EXPECT_EQ(text_of(question(token, "k")), text_of(answer(token, "k", true))) << "an answer consumes nothing";
}

TEST_F(Requests, ControlPermissionsStateOneWinsOverTwo) {
  constexpr std::uint32_t kOne = 1u << 22, kTwo = 2u << 22, kThree = 3u << 22;
  const std::vector<std::pair<std::vector<std::uint32_t>, std::optional<bool>>> cases = {
      {{}, std::nullopt},
      {{0, kThree, 0xFF}, std::nullopt},
      {{kTwo}, true},
      {{kTwo | 0x3FFFFF | (1u << 24)}, true},
      {{kTwo, kTwo, kOne, kTwo}, false},
      {{kOne}, false},
      {{kThree, kOne}, false},
  };
  for (const auto& [words, expected] : cases) {
    {
      auto& connections = server::connection::CONTROL_CONNECTIONS();
      std::lock_guard lock(connections.mu);
      connections.list.clear();
      for (auto w : words) connections.list.push_back({w});
    }
    EXPECT_EQ(text_of(ask(data::ControlPermissionsRemoteModify{true})),
              text_of(Data(data::ControlPermissionsRemoteModify{expected})));
  }
}

}  // namespace
}  // namespace libvantrel::ipc
