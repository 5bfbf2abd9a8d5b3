// The server as clients meet it: every JSON-RPC reply and error code, the HTTP refusals and the rules behind them, and
// the WebSocket side, with curl, python (ws_client.py) and plain sockets against a real RpcServer on 127.0.0.1 (see
// net_fixture.h for what it hosts); then our own client: the error each reply code becomes, events, a connection shared
// by threads, and a server that goes away. The remote proxy built on it for --parent, and tokens, are e2e's.
#include <atomic>
#include <future>
#include <string_view>
#include <thread>
#include <tuple>

#include "middleware/net/request_guard.h"
#include "middleware/net/rpc_client.h"
#include "middleware/net/rpc_server.h"
#include "net/net_fixture.h"
#include "support/checks.h"

namespace KQ::test {
namespace {

using json = nlohmann::json;
using RpcOverHttpTest = NetServerTest;

std::string call(const std::string& method, const std::string& params, const std::string& id = "1") {
  return R"({"jsonrpc":"2.0","method":")" + method + "\"" + (params.empty() ? "" : ",\"params\":" + params) +
         ",\"id\":" + id + "}";
}
std::string send(const std::string& method, const std::string& params) { return "send:" + call(method, params, "0"); }

const std::string kPing = call("NetTest.ping", ""), kHold = call("NetTest.hold", "");

std::string error(int code, const std::string& message, const json& id = 1) {
  return json{{"jsonrpc", "2.0"}, {"error", {{"code", code}, {"message", message}}}, {"id", id}}.dump();
}

// A raw HTTP/1.1 POST of `body` to /rpc.
std::string rawPost(const std::string& body, const std::string& extraHeaders = "") {
  return "POST /rpc HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n" + extraHeaders +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST_F(RpcOverHttpTest, EveryRequestGetsItsReplyOrItsCodeAndMessage) {
  const std::pair<std::string, std::string> exchanges[] = {
      {call("NetTest.add", "[2,3]"), R"({"id":1,"jsonrpc":"2.0","result":5})"},
      // Values keep their kinds both ways: floats stay floats, written shortest.
      {call("NetTest.echo", R"([[1.0,0.1,1e30,-2.5E-3,-2147483648,"Tasse \"ü\"\n",true,null,[[]]]])"),
       R"({"id":1,"jsonrpc":"2.0","result":[1.0,0.1,1e+30,-0.0025,-2147483648,"Tasse \"ü\"\n",true,null,[[]]]})"},
      {call("broker.modules", ""), R"({"id":1,"jsonrpc":"2.0","result":["KQMemory","NetTest"]})"},
      {"3", error(-32600, "Invalid Request: not an object", nullptr)},
      {R"({"method":"NetTest.ping","id":1})", error(-32600, R"(Invalid Request: "jsonrpc" must be "2.0")")},
      {call("NetTest.ping", "", "\"a-1\""), R"({"id":"a-1","jsonrpc":"2.0","result":"pong"})"},
      {call("NetTest.ping", "", "[1]"), error(-32600, R"(Invalid Request: "id" must be a string, a number or null)", nullptr)},
      // Ids are echoed as sent, or refused when they cannot be.
      {call("NetTest.ping", "", "18446744073709551615"), R"({"id":18446744073709551615,"jsonrpc":"2.0","result":"pong"})"},
      {call("NetTest.ping", "", "18446744073709551616"), error(-32600, R"(Invalid Request: "id" does not fit in 64 bits)", nullptr)},
      {call("NetTest.echo", "[1e400]", "7"), error(-32602, "NetTest.echo: argument 1: a number does not fit in a float", 7)},
      {call("NetTest.times", "[3e38,10.0]"), error(-32000, "NetTest.times: the result holds a number that is not finite")},
      {call("NetTest.ping", "\"x\""), error(-32600, R"(Invalid Request: "params" must be an array)")},
      // Depth is judged before syntax (its limit is json_codec_test's).
      {std::string(50000, '['), error(-32600, "Invalid Request: nested deeper than 64 levels", nullptr)},
      {call("Nope.ping", ""), error(-32601, "Unknown module: Nope")},
      {call("NetTest.nope", ""), error(-32601, "NetTest.nope: no method nope in module NetTest")},
      {call("ping", ""), error(-32601, "Unknown method: ping (expected <Module>.<method>)")},
      {call("subscribe", "[\"E\"]"), error(-32601, "Unknown method: subscribe (events need a WebSocket at /ws)")},
      {call("NetTest.add", "[1]"), error(-32602, "NetTest.add: expects 2 arguments, got 1")},
      {call("NetTest.add", "[1,2147483648]"),
       error(-32602, "NetTest.add: argument 2: 2147483648 does not fit in a 32-bit int")},
      {call("NetTest.add", "{\"a\":1}"), error(-32602, "NetTest.add: params must be an array of positional arguments")},
      {call("broker.methods", "[3]"), error(-32602, "broker.methods: argument 1 must be string, not int 3")},
      {call("NetTest.fail", "[\"Category Cups does not exist.\"]"),
       error(-32000, "NetTest.fail: Category Cups does not exist.")},
      {call("NetTest.failOddly", ""), error(-32000, "something odd")},
      // A batch answers its requests in order, skips its notifications, and answers an invalid member even without an
      // id (it is no notification).
      {R"([{"jsonrpc":"2.0","method":"NetTest.add","params":[1,1],"id":10},{"jsonrpc":"2.0","method":"NetTest.ping"},1,
       {"jsonrpc":"2.0","method":"NetTest.nope","id":11}])",
       R"([{"id":10,"jsonrpc":"2.0","result":2},)" + error(-32600, "Invalid Request: not an object", nullptr) + "," +
           error(-32601, "NetTest.nope: no method nope in module NetTest", 11) + "]"},
  };
  for (const auto& [request, reply] : exchanges) EXPECT_EQ(post(request), reply) << request;

  // Case: -32700 carries the parser's reason in data.
  const json parse = json::parse(post(R"({"jsonrpc":"2.0","method":)"));
  EXPECT_TRUE(parse["error"]["code"] == -32700 && parse["error"]["data"].is_string()) << parse;
  // Case: notifications, failing ones and batches of them too, run but get 204 and no body.
  for (const std::string quiet : {R"({"jsonrpc":"2.0","method":"KQMemory.insertData","params":["quiet/1",1]})",
                                  R"([{"jsonrpc":"2.0","method":"KQMemory.insertData","params":["quiet/2",2]}])",
                                  R"({"jsonrpc":"2.0","method":"NetTest.fail","params":["x"]})"}) {
    const HttpAnswer answer = curl(rpcUrl(), &quiet);
    EXPECT_EQ(std::make_pair(answer.status, answer.body), std::make_pair(204, std::string())) << quiet;
  }
  EXPECT_EQ(memory_->getDataList("quiet/").size(), 2u);
}

TEST_F(RpcOverHttpTest, RefusesWhatIsNotAnAllowedJsonRpcPost) {
  net::RpcServerOptions options;
  options.maxMessageBytes = 1024;
  options.token = "s3cret";
  restartServer(options);
  const std::string json = "Content-Type: application/json", bearer = "Authorization: Bearer s3cret";
  const std::string big = kPing.substr(0, kPing.size() - 1) + std::string(2000, ' ') + "}";
  std::vector<std::string> upgrade{"Connection: Upgrade", "Upgrade: websocket", "Sec-WebSocket-Version: 13",
                                   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ=="}, evilUpgrade = upgrade;
  evilUpgrade.push_back("Origin: http://evil.example");
  const struct {
    std::string url;
    const std::string* body;  // none: GET
    std::vector<std::string> headers;
    int status;
    std::string reply;
  } cases[] = {
      {rpcUrl(), &kPing, {json}, 401, "A valid token is required.\n"},
      {baseUrl() + "/elsewhere", nullptr, {}, 401, ""},  // the token is asked before a 404 reveals anything
      {rpcUrl() + "?token=s3cret", &kPing, {json}, 200, ""},
      {rpcUrl(), &kPing, {"Content-Type: text/plain", bearer}, 415, "POST /rpc requires Content-Type: application/json.\n"},
      {rpcUrl(), &kPing, {"Content-Type: application/json; charset=utf-8", bearer}, 200, ""},
      {rpcUrl(), nullptr, {bearer}, 405, ""},
      {baseUrl() + "/", nullptr, {bearer}, 404, ""},
      {baseUrl() + "/ws", nullptr, {bearer}, 400, ""},
      {rpcUrl(), &big, {json, bearer}, 413, "Message larger than 1024 bytes.\n"},
      // A chunked body only turns out too large while it is read.
      {rpcUrl(), &big, {json, bearer, "Transfer-Encoding: chunked"}, 413, ""},
      // Pages of other sites may not call (which origins count is RequestGuardTest's).
      {rpcUrl(), &kPing, {json, bearer, "Origin: http://evil.example"}, 403, ""},
      // WebSocket upgrades ask the token and the Origin too.
      {baseUrl() + "/ws", nullptr, upgrade, 401, ""},
      {baseUrl() + "/ws?token=s3cret", nullptr, evilUpgrade, 403, ""},
  };
  for (const auto& c : cases) {
    const HttpAnswer answer = curl(c.url, c.body, c.headers);
    EXPECT_EQ(answer.status, c.status) << c.url << " " << (c.body ? c.body->size() : 0) << " " << answer.body;
    EXPECT_TRUE(c.reply.empty() || answer.body == c.reply) << answer.body;
  }
}

TEST_F(RpcOverHttpTest, HostileRequestsEndWithinTheirBounds) {
  net::RpcServerOptions options;
  options.requestTimeoutSeconds = 1;
  options.maxReplyBytes = 100;
  restartServer(options);
  const std::string upgrade = "GET /ws HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                              "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
  const std::string chunked = "POST /rpc HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                              "Transfer-Encoding: chunked\r\n\r\n";
  std::string fields, trailer;
  for (int i = 0; i < 8000; ++i) fields += "X-" + std::to_string(i) + ": y\r\n", trailer += "T: y\r\n";  // 80 KB
  const std::pair<std::string, std::string> cases[] = {
      {upgrade + "Content-Length: 100000000000\r\n\r\n", "b'HTTP/1.1 400 Bad Request"},
      {upgrade + "Transfer-Encoding: chunked\r\n\r\n", "b'HTTP/1.1 400 Bad Request"},
      {"GET /rpc HTTP/1.1\r\nHost: x\r\n" + fields + "\r\n", "b'HTTP/1.1 431 Request Header Fields Too Large"},
      {chunked + "1;" + std::string(100000, 'a'), "b'HTTP/1.1 400 Bad Request"},  // an endless chunk extension
      {chunked + "1\r\n{\r\n0\r\n" + trailer, "b'HTTP/1.1 400 Bad Request"},
      {"POST /rpc HTTP/1.0\r\nContent-Type: application/json\r\nExpect: 100-continue\r\nContent-Length: " +
           std::to_string(kPing.size()) + "\r\n\r\n" + kPing,
       "b'HTTP/1.0 200 OK"},  // no 100 Continue first
      {"POST /rpc HTTP/1.0\r\nContent-Type: application/json\r\nContent-Length: 0\r\n\r\n", "b'HTTP/1.0 200 OK"},
  };
  for (const auto& [request, answer] : cases)
    EXPECT_EQ(wsClient({"raw:" + request}).rfind(answer, 0), 0u) << request.substr(0, 200);

  // Case: a request trickled byte by byte ends at its deadline; so does the linger after a refusal.
  const std::string trickled =
      wsClient({"trickle:POST /rpc HTTP/1.1\r\nHost: x\r\n", "trickle:GET /nope HTTP/1.1\r\nHost: x\r\n\r\n"});
  int header = -1, linger = -1;  // seconds; the script gives up after 30
  std::sscanf(trickled.c_str(), "closed after %d s\nclosed after %d s", &header, &linger);
  EXPECT_TRUE(header >= 1 && header < 5 && linger >= 2 && linger < 6) << trickled;

  // Case: each call of a batch that no longer fits the reply is answered "reply too large".
  const std::string echo = R"({"jsonrpc":"2.0","method":"NetTest.echo","params":[")" + std::string(30, 'x') + "\"],\"id\":";
  EXPECT_EQ(post("[" + echo + "1}," + echo + "2}]"), R"([{"id":1,"jsonrpc":"2.0","result":")" + std::string(30, 'x') +
                                                       "\"}," + error(-32000, "reply too large", 2) + "]");
}

TEST_F(RpcOverHttpTest, OneConnectionCarriesManyCalls) {
  // Two requests sent at once on one connection; the second asks to close.
  const std::string replies =
      wsClient({"raw:" + rawPost(call("NetTest.add", "[1,2]")) + rawPost(kPing, "Connection: close\r\n")});
  EXPECT_NE(replies.find(R"({"id":1,"jsonrpc":"2.0","result":"pong"})"), std::string::npos) << replies;
}

bool allowed(const net::RequestGuard& guard, std::string_view origin) { return guard.originAllowed(&origin); }

TEST(RequestGuardTest, OnlyPagesOfThisServerOrLoopbackWithItsPortMayCall) {
  const net::RequestGuard guard("", 9480, {"127.0.0.1", "127.0.0.1"}), lan("", 9480, {"192.0.2.7", "192.0.2.7"}),
      wildcard("", 9480, {"0.0.0.0", "::"});
  // Case: a program sends no Origin and is let in.
  EXPECT_TRUE(guard.originAllowed(nullptr));
  // Case: loopback names with the server's port, any letter case, ws too; the address the server was bound to.
  for (const char* origin : {"http://localhost:9480", "http://LOCALHOST:9480", "http://127.0.0.1:9480",
                             "http://[::1]:9480", "ws://localhost:9480"})
    EXPECT_TRUE(allowed(guard, origin)) << origin;
  EXPECT_TRUE(allowed(lan, "http://192.0.2.7:9480"));
  // Case: other sites (even ones that resolve to loopback), loopback with another port (another local app), "null"
  // (sandboxed pages, file://), nonsense, another LAN address, and a wildcard bind, which names nothing.
  for (const char* origin : {"http://evil.example", "http://evil.example:9480", "http://localhost.evil.example:9480",
                             "http://localhost:8080", "http://localhost", "null", "", "http://localhost:9480@evil.example",
                             "http://localhost:94800"})
    EXPECT_FALSE(allowed(guard, origin)) << origin;
  EXPECT_FALSE(allowed(lan, "http://192.0.2.8:9480"));
  EXPECT_FALSE(allowed(wildcard, "http://0.0.0.0:9480"));
}

TEST(RequestGuardTest, TheTokenComesAsBearerOrAsQueryParameter) {
  const net::RequestGuard guard("s3cret/+", 9480, {});
  // Case: header form, scheme in any case; query form, percent-encoded as a browser would; then missing, wrong, a
  // prefix, or another scheme or parameter.
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"Bearer s3cret/+", "/rpc", true}, {"bearer s3cret/+", "/rpc", true}, {"", "/ws?token=s3cret%2F%2B", true},
      {"", "/ws?x=1&token=s3cret%2F%2B", true}, {"", "/rpc", false}, {"Bearer wrong", "/rpc", false},
      {"Bearer s3cret", "/rpc", false}, {"Basic s3cret/+", "/rpc", false}, {"", "/ws?tokens=s3cret%2F%2B", false}};
  for (const auto& [header, target, allowed] : cases) EXPECT_EQ(guard.authorized(header, target), allowed) << target;
  EXPECT_TRUE(net::RequestGuard("", 9480, {}).authorized("", "/rpc"));  // no token configured lets everyone in
}

using WebSocketSessionTest = NetServerTest;

TEST_F(WebSocketSessionTest, SubscribersReceiveEventsUntilTheyUnsubscribe) {
  // The event is raised inside a call of the same client, so it is sent before that call's reply: the order below is
  // fixed.
  const std::string moved = R"(["Test/Moved"])";
  const std::string out = wsClient({send("subscribe", moved), "recv", send("subscribe", moved), "recv",
                                    send("KQMemory.raiseEvent", R"(["Test/Moved",[1,0.5,"cup"]])"), "recv", "recv",
                                    send("KQMemory.raiseEvent", R"(["Test/Other",1])"), "recv",
                                    send("unsubscribe", moved), "recv", send("unsubscribe", moved), "recv",
                                    send("KQMemory.raiseEvent", R"(["Test/Moved",2])"), "recv",
                                    send("subscribe", "[]"), "recv", send("subscribe", moved), "recv"});
  const auto reply = [](const std::string& result) { return R"({"id":0,"jsonrpc":"2.0","result":)" + result + "}\n"; };
  const std::string yes = reply("true"), no = reply("false"), none = reply("null");
  EXPECT_EQ(out, yes + no + R"({"jsonrpc":"2.0","method":"event","params":["Test/Moved",[1,0.5,"cup"]]})" "\n" + none +
                     none + yes + no + none + error(-32602, "subscribe: expects 1 argument, got 0", 0) + "\n" + yes);
  // Case: the subscriber that went away, still subscribed, was dropped: raising reaches no one dead.
  EXPECT_NO_THROW(memory_->raiseEvent("Test/Moved", KQValue(3)));
}

TEST_F(WebSocketSessionTest, ClientsThatVanishMidCallHarmNothing) {
  // A client drops TCP without a close handshake while its call waits.
  wsClient({"send:" + kHold, send("NetTest.ping", "[]"), "recv", "abort"});
  ASSERT_TRUE(module_->waitHolding(1));
  module_->openGate();
  EXPECT_EQ(post(call("NetTest.add", "[1,2]")), R"({"id":1,"jsonrpc":"2.0","result":3})");
}

TEST_F(WebSocketSessionTest, ASubscriberThatStopsReadingIsCutOff) {
  // The client subscribes, then blocks in an HTTP call (so it reads nothing) while the test raises 64 MB of events,
  // four times what a session queues.
  std::string out;
  std::thread client([&] { out = wsClient({send("subscribe", R"(["Test/Big"])"), "recv", "post:" + kHold, "closed"}); });
  ASSERT_TRUE(module_->waitHolding(1));
  const KQValue big(std::string(512 * 1024, 'x'));
  for (int i = 0; i < 128; ++i) memory_->raiseEvent("Test/Big", big);
  module_->openGate();
  client.join();
  EXPECT_EQ(out, "{\"id\":0,\"jsonrpc\":\"2.0\",\"result\":true}\n{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":1}\n"
                 "closed 1008\n");
}

TEST_F(WebSocketSessionTest, CallsThatTakeNoLockAnswerWhileEveryWorkerWaits) {
  net::RpcServerOptions options;
  options.workerThreads = 64;
  options.maxCalls = 65;
  options.maxSubscriptions = 1;
  options.lockFreeMethods = {"NetTest.ping"};
  restartServer(options);
  std::vector<std::string> steps(64, send("NetTest.hold", ""));
  steps.insert(steps.end(), 64, "recv");
  std::thread holders([&] { wsClient(steps); });
  EXPECT_TRUE(module_->waitHolding(64));
  // A liveness bound, generous for a busy machine: before the lane, the ping waited for the gate (for ever here).
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(post(kPing), R"({"id":1,"jsonrpc":"2.0","result":"pong"})");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(post(call("broker.modules", "")), R"({"id":1,"jsonrpc":"2.0","result":["KQMemory","NetTest"]})");
  // Case: the 66th call is refused while 65 are under way (the 65th waits for a worker); a second subscription of
  // one connection too.
  // (A ping of the loop below may hold the 65th share at the moment the hold arrives: the hold then tries again.)
  std::thread oneMore([&] {
    while (post(kHold).rfind("Too many", 0) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
  HttpAnswer busy;
  for (int i = 0; i < 200 && busy.status != 503; ++i) busy = curl(rpcUrl(), &kPing);
  EXPECT_EQ(std::make_pair(busy.status, busy.body), std::make_pair(503, std::string("Too many calls under way; try again.\n")));
  module_->openGate();
  oneMore.join();
  holders.join();
  const std::string out = wsClient({send("subscribe", R"(["A"])"), "recv", send("subscribe", R"(["B"])"), "recv"});
  EXPECT_NE(out.find("at most 1 subscriptions"), std::string::npos) << out;
}

TEST_F(WebSocketSessionTest, SilentPeersAndOversizedMessagesAreClosed) {
  net::RpcServerOptions options;
  options.idleTimeoutSeconds = 1;
  options.maxMessageBytes = 1024;
  restartServer(options);
  // Case: a peer that upgrades, then neither sends nor answers pings, like one whose machine went away, is pinged and
  // then closed; a message over the limit closes with 1009.
  const std::string out = wsClient({"raw:GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                                    "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                    "Sec-WebSocket-Version: 13\r\n\r\n",
                                    send("NetTest.ping", "[]") + std::string(2000, ' '), "closed"});
  EXPECT_NE(out.find("\\x89"), std::string::npos) << out;  // a ping frame, so the upgrade was made
  EXPECT_EQ(out.substr(out.size() - 12), "closed 1009\n");
}

using net::RpcClient;

// Collects events delivered on the client's event thread.
struct EventLog {
  KQEventCallback callback() {
    return [this](const std::string& event, const KQValue& value) {
      std::lock_guard<std::mutex> lock(mutex);
      events.push_back(event + "=" + value.toText());
      changed.notify_all();
    };
  }
  std::vector<std::string> waitFor(std::size_t count) {  // at most 20 s
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(20), [&] { return events.size() >= count; });
    return events;
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> events;
};

// "<kind>: <what()>" of the KQError the call throws: the reply code decides the kind.
std::string failureOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const KQError& e) {
    const bool argument = dynamic_cast<const KQArgumentError*>(&e) != nullptr;
    const bool unknown = dynamic_cast<const KQUnknownMethodError*>(&e) != nullptr;
    return std::string(argument ? "argument: " : unknown ? "unknown: " : "error: ") + e.what();
  }
  return "(no error)";
}

using RpcClientTest = NetServerTest;

TEST_F(RpcClientTest, CallsComeBackAsValuesAndRefusalsAsTheirErrors) {
  RpcClient client(wsUrl());
  // Case: a single non-array argument is sent as the one argument.
  EXPECT_EQ(client.call("NetTest.echo", KQValue("alone")), KQValue("alone"));
  const std::pair<std::function<void()>, std::string> refusals[] = {
      {[&] { client.call("NetTest.add", list({1})); }, "argument: NetTest.add: expects 2 arguments, got 1"},
      {[&] { client.call("Nope.ping", KQValue()); }, "unknown: Unknown module: Nope"},
      {[&] { client.call("NetTest.fail", list({"Object cup exists."})); }, "error: NetTest.fail: Object cup exists."},
  };
  for (const auto& [call, failure] : refusals) EXPECT_EQ(failureOf(call), failure);
}

TEST_F(RpcClientTest, OneConnectionServesManyThreadsAndTellsWhenItsServerIsGone) {
  RpcClient client(wsUrl());
  auto waiting = std::async(std::launch::async, [&] { return failureOf([&] { client.call("NetTest.hold", {}); }); });
  ASSERT_TRUE(module_->waitHolding(1));
  // Case: while that call waits, threads call on the same connection: the server must not answer a connection's calls
  // one after another.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int k = 0; k < 8; ++k)
    threads.emplace_back([&, k] {
      for (int i = 0; i < 50; ++i) wrong += client.call("NetTest.add", list({k * 1000, i})) != KQValue(k * 1000 + i);
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  // Case: stopping closes the connection, then waits for the call: the gate opens from another thread once the
  // connection is gone.
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    module_->openGate();
  });
  const std::string url = wsUrl();
  server_.reset();
  opener.join();
  EXPECT_EQ(waiting.get().rfind("error: Connection to " + url + " lost", 0), 0u);
  EXPECT_EQ(failureOf([&] { client.call("NetTest.ping", {}); }), "error: Cannot connect to " + url + ": Connection refused");
}

TEST_F(RpcClientTest, SubscribersGetEventsOnTheirOwnThreadUntilTheyLeave) {
  RpcClient client(wsUrl());
  EventLog first, second;
  const uint64_t a = client.subscribe("Test/Moved", first.callback());
  client.subscribe("Test/Moved", second.callback());
  memory_->raiseEvent("Test/Moved", KQValue(std::vector<float>{1.0f, 2.5f}));
  EXPECT_EQ(first.waitFor(1), std::vector<std::string>{"Test/Moved=[1.0, 2.5]"});
  // Case: one local subscriber leaves; the other still hears.
  client.unsubscribe(a);
  memory_->raiseEvent("Test/Moved", KQValue(2));
  EXPECT_EQ(second.waitFor(2), (std::vector<std::string>{"Test/Moved=[1.0, 2.5]", "Test/Moved=2"}));
  // Case: a callback may call the client (it runs off the I/O thread).
  std::promise<KQValue> inner;
  client.subscribe("Test/Ask", [&](const std::string&, const KQValue&) {
    inner.set_value(client.call("NetTest.add", list({40, 2})));
  });
  memory_->raiseEvent("Test/Ask", KQValue());
  auto answer = inner.get_future();
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(answer.get(), KQValue(42));
}

}  // namespace
}  // namespace KQ::test
