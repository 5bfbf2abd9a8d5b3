// Who may talk to the server: the rules behind 401 and 403, checked on the
// texts browsers and programs actually send. The HTTP answers themselves are
// checked against the running server in rpc_server_test.cpp.
#include "middleware/net/request_guard.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace KQ {
namespace net {
namespace {

bool allowed(const RequestGuard& guard, std::string_view origin) { return guard.originAllowed(&origin); }

TEST(RequestGuardTest, OnlyPagesOfThisServerOrLoopbackWithItsPortMayCall) {
  const RequestGuard guard("", 9480, {"127.0.0.1", "127.0.0.1"});
  // Case: a program sends no Origin and is let in.
  EXPECT_TRUE(guard.originAllowed(nullptr));
  // Case: loopback names with the server's port, any letter case, ws too.
  EXPECT_TRUE(allowed(guard, "http://localhost:9480"));
  EXPECT_TRUE(allowed(guard, "http://LOCALHOST:9480"));
  EXPECT_TRUE(allowed(guard, "http://127.0.0.1:9480"));
  EXPECT_TRUE(allowed(guard, "http://[::1]:9480"));
  EXPECT_TRUE(allowed(guard, "ws://localhost:9480"));
  // Case: another site, even one that resolves to loopback, is refused.
  EXPECT_FALSE(allowed(guard, "http://evil.example"));
  EXPECT_FALSE(allowed(guard, "http://evil.example:9480"));
  EXPECT_FALSE(allowed(guard, "http://localhost.evil.example:9480"));
  // Case: loopback but another port is another site (some other local app).
  EXPECT_FALSE(allowed(guard, "http://localhost:8080"));
  EXPECT_FALSE(allowed(guard, "http://localhost"));
  // Case: sandboxed pages and file:// send "null"; nonsense is no origin.
  EXPECT_FALSE(allowed(guard, "null"));
  EXPECT_FALSE(allowed(guard, ""));
  EXPECT_FALSE(allowed(guard, "http://localhost:9480@evil.example"));
  EXPECT_FALSE(allowed(guard, "http://localhost:94800"));
}

TEST(RequestGuardTest, TheServersOwnAddressCountsWhenItWasBoundToIt) {
  const RequestGuard lan("", 9480, {"192.0.2.7", "192.0.2.7"});
  EXPECT_TRUE(allowed(lan, "http://192.0.2.7:9480"));
  EXPECT_FALSE(allowed(lan, "http://192.0.2.8:9480"));
  // A wildcard bind names nothing a page could come from.
  const RequestGuard wildcard("", 9480, {"0.0.0.0", "::"});
  EXPECT_FALSE(allowed(wildcard, "http://0.0.0.0:9480"));
  EXPECT_TRUE(allowed(wildcard, "http://localhost:9480"));
}

TEST(RequestGuardTest, TheTokenComesAsBearerOrAsQueryParameter) {
  const RequestGuard guard("s3cret/+", 9480, {});
  // Case: header form, scheme in any case.
  EXPECT_TRUE(guard.authorized("Bearer s3cret/+", "/rpc"));
  EXPECT_TRUE(guard.authorized("bearer s3cret/+", "/rpc"));
  // Case: query form, percent-encoded as a browser would.
  EXPECT_TRUE(guard.authorized("", "/ws?token=s3cret%2F%2B"));
  EXPECT_TRUE(guard.authorized("", "/ws?x=1&token=s3cret%2F%2B"));
  // Case: missing, wrong, a prefix, or another scheme.
  EXPECT_FALSE(guard.authorized("", "/rpc"));
  EXPECT_FALSE(guard.authorized("Bearer wrong", "/rpc"));
  EXPECT_FALSE(guard.authorized("Bearer s3cret", "/rpc"));
  EXPECT_FALSE(guard.authorized("Basic s3cret/+", "/rpc"));
  EXPECT_FALSE(guard.authorized("", "/ws?token=wrong"));
  EXPECT_FALSE(guard.authorized("", "/ws?tokens=s3cret%2F%2B"));
  // Case: no token configured lets everyone in.
  EXPECT_TRUE(RequestGuard("", 9480, {}).authorized("", "/rpc"));
}

TEST(RequestGuardTest, SmallTextRules) {
  EXPECT_TRUE(constantTimeEquals("abc", "abc"));
  EXPECT_FALSE(constantTimeEquals("abc", "abd"));
  EXPECT_FALSE(constantTimeEquals("abc", "abcd"));
  EXPECT_FALSE(constantTimeEquals("", "a"));
  EXPECT_EQ(targetPath("/rpc?token=x"), "/rpc");
  EXPECT_EQ(targetPath("/ws"), "/ws");
  EXPECT_TRUE(isJsonContentType("application/json"));
  EXPECT_TRUE(isJsonContentType("Application/JSON; charset=utf-8"));
  EXPECT_FALSE(isJsonContentType("text/plain"));
  EXPECT_FALSE(isJsonContentType("application/jsonx"));
  EXPECT_FALSE(isJsonContentType(""));
}

}  // namespace
}  // namespace net
}  // namespace KQ
