// Who may talk to the server: the rules behind 401 and 403, checked on the
// texts browsers and programs actually send. The HTTP answers themselves are
// checked against the running server in rpc_server_test.cpp.
#include "middleware/net/request_guard.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace KQ::net {
namespace {

bool allowed(const RequestGuard& guard, std::string_view origin) { return guard.originAllowed(&origin); }

TEST(RequestGuardTest, OnlyPagesOfThisServerOrLoopbackWithItsPortMayCall) {
  const RequestGuard guard("", 9480, {"127.0.0.1", "127.0.0.1"});
  // Case: a program sends no Origin and is let in.
  EXPECT_TRUE(guard.originAllowed(nullptr));
  // Case: loopback names with the server's port, any letter case, ws too.
  for (const char* origin : {"http://localhost:9480", "http://LOCALHOST:9480", "http://127.0.0.1:9480",
                             "http://[::1]:9480", "ws://localhost:9480"})
    EXPECT_TRUE(allowed(guard, origin)) << origin;
  // Case: other sites (even ones that resolve to loopback), loopback with
  // another port (another local app), "null" (sandboxed pages, file://) and nonsense.
  for (const char* origin : {"http://evil.example", "http://evil.example:9480", "http://localhost.evil.example:9480",
                             "http://localhost:8080", "http://localhost", "null", "", "http://localhost:9480@evil.example",
                             "http://localhost:94800"})
    EXPECT_FALSE(allowed(guard, origin)) << origin;
}

TEST(RequestGuardTest, TheServersOwnAddressCountsWhenItWasBoundToIt) {
  const RequestGuard lan("", 9480, {"192.0.2.7", "192.0.2.7"}), wildcard("", 9480, {"0.0.0.0", "::"});
  EXPECT_TRUE(allowed(lan, "http://192.0.2.7:9480"));
  EXPECT_FALSE(allowed(lan, "http://192.0.2.8:9480"));
  // Case: a wildcard bind names nothing a page could come from.
  EXPECT_FALSE(allowed(wildcard, "http://0.0.0.0:9480"));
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
  for (const char* header : {"", "Bearer wrong", "Bearer s3cret", "Basic s3cret/+"})
    EXPECT_FALSE(guard.authorized(header, "/rpc")) << header;
  EXPECT_FALSE(guard.authorized("", "/ws?tokens=s3cret%2F%2B"));
  // Case: no token configured lets everyone in.
  EXPECT_TRUE(RequestGuard("", 9480, {}).authorized("", "/rpc"));
}

}  // namespace
}  // namespace KQ::net
