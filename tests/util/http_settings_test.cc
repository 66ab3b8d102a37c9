// The HTTP client's ways out: an explicit proxy, the proxy variables of the environment, hosts
// that bypass the proxy, and the certificate authorities trusted for https, against a real proxy
// and a real TLS server on 127.0.0.1 whose certificate comes from an authority made in the test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Library/Util/http/CurlHttpClient.h"
#include "support/LocalHttpServer.h"
#include "support/LocalProxy.h"
#include "support/LocalTlsServer.h"
#include "support/TempDir.h"
#include "support/TestCertificateAuthority.h"

namespace loomset {
namespace {

using testing::LocalHttpServer;
using testing::LocalProxy;
using testing::LocalTlsServer;
using testing::TestCertificateAuthority;
using namespace std::chrono_literals;

// Names only the test proxy can resolve (to 127.0.0.1): a request to one that succeeds went
// through the proxy.
constexpr char kCollectorHost[] = "collector.loomset.test";
constexpr char kSecureHost[] = "secure.loomset.test";

// Sets environment variables for one test and restores them; the client reads them per request.
class ScopedEnvironment {
 public:
  void set(const char* name, const std::string& value) {
    remember(name);
    ::setenv(name, value.c_str(), 1);
  }
  void unset(const char* name) {
    remember(name);
    ::unsetenv(name);
  }
  ~ScopedEnvironment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }

 private:
  void remember(const char* name) {
    const char* value = std::getenv(name);
    saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class HttpSettingsTest : public ::testing::Test {
 protected:
  HttpSettingsTest() {
    // Whatever the machine's environment says must not leak into what is tested here.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
      environment_.unset(name);
    }
  }

  HttpResponse fetch(const std::string& url, const HttpSettings& settings = {}) {
    HttpRequest request;
    request.url = url;
    request.timeoutSeconds = 20;
    settings.applyTo(request);
    std::promise<HttpResponse> done;
    client_->send(std::move(request), loop_, [&](HttpResponse r) { done.set_value(std::move(r)); });
    auto future = done.get_future();
    if (future.wait_for(30s) != std::future_status::ready) {
      ADD_FAILURE() << "no completion";
      return {};
    }
    return future.get();
  }

  std::string collectorUrl(const std::string& path) const {
    return "http://" + std::string(kCollectorHost) + ":" + std::to_string(server_.port()) + path;
  }

  HttpSettings viaProxy() const {
    HttpSettings settings;
    settings.proxy = proxy_.url();
    return settings;
  }

  ScopedEnvironment environment_;
  testing::TempDir dir_;
  LocalHttpServer server_;
  LocalProxy proxy_;
  std::shared_ptr<EventLoop> loop_ = std::make_shared<AsioEventLoop>("http-settings-test");
  std::shared_ptr<CurlHttpClient> client_ = std::make_shared<CurlHttpClient>();
};

TEST(HttpSettings, ApplyToStampsOnlyWhatIsSet) {
  HttpRequest request;
  request.timeoutSeconds = 20;
  HttpSettings().applyTo(request);
  EXPECT_FALSE(request.proxy);
  EXPECT_FALSE(request.noProxy);
  EXPECT_EQ(request.caBundlePath, "");
  EXPECT_EQ(request.timeoutSeconds, 20);

  HttpSettings settings;
  settings.proxy = "";
  settings.noProxy = "internal.example";
  settings.caBundlePath = "/etc/corp/ca.pem";
  settings.requestTimeoutSeconds = 7.5;
  settings.applyTo(request);
  EXPECT_EQ(request.proxy, "");
  EXPECT_EQ(request.noProxy, "internal.example");
  EXPECT_EQ(request.caBundlePath, "/etc/corp/ca.pem");
  EXPECT_EQ(request.timeoutSeconds, 7.5);

  // A time-out that is not a positive number of seconds keeps the request's own.
  for (double bad : {0.0, -1.0, std::nan("")}) {
    HttpRequest own;
    own.timeoutSeconds = 20;
    HttpSettings odd;
    odd.requestTimeoutSeconds = bad;
    odd.applyTo(own);
    EXPECT_EQ(own.timeoutSeconds, 20) << bad;
  }
}

TEST_F(HttpSettingsTest, AnExplicitProxyCarriesPlainRequests) {
  server_.setResponse("/collect", LocalHttpServer::Response::text(200, "through"));
  const HttpResponse response = fetch(collectorUrl("/collect?v=1"), viaProxy());
  EXPECT_FALSE(response.hasError()) << response.errorText;
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "through");

  const auto passed = proxy_.requests();
  ASSERT_EQ(passed.size(), 1u);
  EXPECT_EQ(passed[0].method, "GET");
  EXPECT_EQ(passed[0].target, collectorUrl("/collect?v=1"));
  ASSERT_EQ(server_.requestCount(), 1u);
  EXPECT_EQ(server_.requests()[0].target, "/collect?v=1");
}

TEST_F(HttpSettingsTest, ProxyCredentialsInTheUrlAreSentToTheProxy) {
  server_.setResponse("/collect", LocalHttpServer::Response::text(200, "ok"));
  HttpSettings settings;
  settings.proxy = "http://ada:secret@127.0.0.1:" + std::to_string(proxy_.port());
  EXPECT_EQ(fetch(collectorUrl("/collect"), settings).status, 200);
  const auto passed = proxy_.requests();
  ASSERT_EQ(passed.size(), 1u);
  EXPECT_EQ(passed[0].header("Proxy-Authorization"), "Basic YWRhOnNlY3JldA==");
  // The proxy's credentials stay with the proxy.
  EXPECT_FALSE(server_.requests()[0].header("Proxy-Authorization"));
}

TEST_F(HttpSettingsTest, TheEnvironmentDecidesWhenNothingIsSet) {
  server_.setResponse("/collect", LocalHttpServer::Response::text(200, "ok"));
  environment_.set("http_proxy", proxy_.url());
  EXPECT_EQ(fetch(collectorUrl("/collect")).status, 200);
  EXPECT_EQ(proxy_.requests().size(), 1u);

  // no_proxy names the host: it is reached directly, and nothing but the proxy knows the name.
  environment_.set("no_proxy", std::string("example.org,") + kCollectorHost);
  const HttpResponse direct = fetch(collectorUrl("/collect"));
  EXPECT_EQ(direct.errorCode, HttpErrorCode::kCouldNotResolveHost) << direct.errorText;
  EXPECT_EQ(proxy_.requests().size(), 1u);

  // Hosts set by the application replace the environment's list.
  HttpSettings settings;
  settings.noProxy = "example.org";
  EXPECT_EQ(fetch(collectorUrl("/collect"), settings).status, 200);
  EXPECT_EQ(proxy_.requests().size(), 2u);
}

TEST_F(HttpSettingsTest, AnEmptyProxyGoesDirectWhateverTheEnvironmentSays) {
  environment_.set("http_proxy", proxy_.url());
  HttpSettings settings;
  settings.proxy = "";
  const HttpResponse response = fetch(collectorUrl("/collect"), settings);
  EXPECT_EQ(response.errorCode, HttpErrorCode::kCouldNotResolveHost) << response.errorText;
  EXPECT_TRUE(proxy_.requests().empty());
}

TEST_F(HttpSettingsTest, HostsListedAsNoProxyAndLoopbackBypassTheProxy) {
  server_.setResponse("/local", LocalHttpServer::Response::text(200, "direct"));
  // Loopback never goes through a proxy, set or from the environment.
  environment_.set("http_proxy", proxy_.url());
  EXPECT_EQ(fetch(server_.url("/local")).body, "direct");
  EXPECT_EQ(fetch(server_.url("/local"), viaProxy()).body, "direct");
  EXPECT_TRUE(proxy_.requests().empty());

  HttpSettings settings = viaProxy();
  settings.noProxy = std::string(".loomset.test");
  EXPECT_EQ(fetch(collectorUrl("/local"), settings).errorCode, HttpErrorCode::kCouldNotResolveHost);
  EXPECT_TRUE(proxy_.requests().empty());
}

TEST_F(HttpSettingsTest, AProxyThatCannotBeReachedIsAConnectionFailure) {
  HttpSettings settings;
  settings.proxy = "http://127.0.0.1:" + std::to_string(LocalHttpServer::unusedPort());
  EXPECT_EQ(fetch(collectorUrl("/collect"), settings).errorCode, HttpErrorCode::kCouldNotConnect);
}

class HttpsSettingsTest : public HttpSettingsTest {
 protected:
  TestCertificateAuthority authority_{dir_.path(), "loomset"};
  TestCertificateAuthority stranger_{dir_.path(), "stranger"};
  TestCertificateAuthority::ServerFiles files_ =
      authority_.issueServerCertificate("secure", {kSecureHost});
  LocalTlsServer tls_{files_.certificatePath, files_.keyPath, "secret configuration"};

  HttpSettings trusting(const TestCertificateAuthority& authority) const {
    HttpSettings settings;
    settings.caBundlePath = authority.certificatePath();
    return settings;
  }
};

TEST_F(HttpsSettingsTest, ACertificateFromTheConfiguredAuthorityIsTrusted) {
  const HttpResponse response = fetch(tls_.url("/config"), trusting(authority_));
  EXPECT_FALSE(response.hasError()) << response.errorText;
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "secret configuration");
  EXPECT_EQ(tls_.requestLines(), std::vector<std::string>{"GET /config HTTP/1.1"});
}

TEST_F(HttpsSettingsTest, AnUnknownAuthorityIsRefusedBeforeAnythingIsSent) {
  // The system's authorities do not know the test's, nor does another made-up one.
  const HttpResponse system = fetch(tls_.url("/config"));
  EXPECT_EQ(system.errorCode, HttpErrorCode::kTransport) << system.errorText;
  const HttpResponse other = fetch(tls_.url("/config"), trusting(stranger_));
  EXPECT_EQ(other.errorCode, HttpErrorCode::kTransport) << other.errorText;
  EXPECT_EQ(other.status, 0);
  EXPECT_TRUE(tls_.requestLines().empty());

  // A bundle that cannot be read trusts nobody rather than everybody.
  HttpSettings missing;
  missing.caBundlePath = dir_.path() + "/missing.pem";
  EXPECT_TRUE(fetch(tls_.url("/config"), missing).hasError());
  EXPECT_TRUE(tls_.requestLines().empty());
}

TEST_F(HttpsSettingsTest, HttpsGoesThroughTheProxyAsATunnelAndIsStillVerified) {
  HttpSettings settings = trusting(authority_);
  settings.proxy = proxy_.url();
  const std::string url = tls_.url("/config", kSecureHost);
  const HttpResponse response = fetch(url, settings);
  EXPECT_FALSE(response.hasError()) << response.errorText;
  EXPECT_EQ(response.body, "secret configuration");
  const auto passed = proxy_.requests();
  ASSERT_EQ(passed.size(), 1u);
  EXPECT_EQ(passed[0].method, "CONNECT");
  EXPECT_EQ(passed[0].target, std::string(kSecureHost) + ":" + std::to_string(tls_.port()));

  // The certificate is checked against the name asked for, not the proxy's.
  settings.caBundlePath = stranger_.certificatePath();
  EXPECT_EQ(fetch(url, settings).errorCode, HttpErrorCode::kTransport);
}

TEST_F(HttpsSettingsTest, HttpsProxyVariableIsHonouredForHttpsOnly) {
  environment_.set("https_proxy", proxy_.url());
  server_.setResponse("/plain", LocalHttpServer::Response::text(200, "plain"));
  // Plain http ignores https_proxy: the proxy-only name cannot be resolved.
  EXPECT_EQ(fetch(collectorUrl("/plain")).errorCode, HttpErrorCode::kCouldNotResolveHost);
  EXPECT_TRUE(proxy_.requests().empty());

  const HttpResponse response = fetch(tls_.url("/config", kSecureHost), trusting(authority_));
  EXPECT_EQ(response.status, 200) << response.errorText;
  ASSERT_EQ(proxy_.requests().size(), 1u);
  EXPECT_EQ(proxy_.requests()[0].method, "CONNECT");
}

}  // namespace
}  // namespace loomset
