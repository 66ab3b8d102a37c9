// The library's HTTP client: value-type requests and responses, asynchronous sends whose
// completion runs exactly once on an event loop the caller names, and cancellation. Every request
// of the library goes through the `http` client of the platform bundle (libcurl by default), so an
// application can hand in a transport of its own and a test a scripted one.
//
// A response with a status (even 404 or 500) is not an error at this level: `errorCode` reports
// only that no complete response arrived (connection refused, timeout, cancelled, ...). Callers
// decide what a status means.
//
// Threads: `send` and `HttpCall::cancel` may be called from any thread. Completions run on the
// loop given to `send`, never inline inside `send` or `cancel`.
#pragma once

#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "loomset/Export.h"
#include "loomset/platform/EventLoop.h"

namespace loomset {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct LOOMSET_EXPORT HttpRequest {
  std::string method = "GET";
  std::string url;
  // Sent in this order; a header the transport would add itself is replaced by one given here.
  HttpHeaders headers;
  std::string body;  // bytes; sent when not empty (and always for POST)
  double timeoutSeconds = 60;
  bool followRedirects = true;
  // How the request reaches the server; `HttpSettings::applyTo` fills these in.
  // Unset: the environment variables decide (http_proxy, https_proxy, all_proxy), as curl does.
  // Empty: no proxy at all.
  std::optional<std::string> proxy;
  // Hosts reached without the proxy, comma-separated as in no_proxy. Unset: no_proxy decides.
  std::optional<std::string> noProxy;
  // A PEM file of the certificate authorities trusted for https (and https proxies) instead of
  // the system's; empty: the system's.
  std::string caBundlePath;
  // The most bytes of the response body kept in HttpResponse::body; the rest is read and
  // discarded, so that a request whose answer nobody reads holds no more than this however much
  // the server sends. The request completes as usual either way.
  std::size_t bodyBytesKept = std::numeric_limits<std::size_t>::max();
};

// What an application sets once for every request of both halves (the platform bundle's
// `httpSettings`): the way out through a proxy, the authorities it trusts, and how long a request
// may take. Loopback addresses are never proxied, whatever is set here or in the environment.
struct LOOMSET_EXPORT HttpSettings {
  // A proxy URL ("http://proxy.example:3128", "http://user:password@proxy.example:3128",
  // "socks5h://proxy.example:1080"). Unset: the environment variables, as curl reads them.
  // Empty: direct, whatever the environment says.
  std::optional<std::string> proxy;
  // Hosts never proxied, as in no_proxy ("internal.example,.corp.example", "*" for all).
  // Unset: the no_proxy (or NO_PROXY) environment variable.
  std::optional<std::string> noProxy;
  // A PEM file of certificate authorities to trust instead of the system's; empty: the system's.
  std::string caBundlePath;
  // When above 0, the time-out of every request in seconds, replacing the library's own.
  double requestTimeoutSeconds = 0;

  // Stamps these settings onto a request the library is about to send.
  void applyTo(HttpRequest& request) const;
};

// What the library keeps of the bodies it does not read (answers to hits and pixels).
inline constexpr std::size_t kHttpIgnoredBodyBytesKept = 64 * 1024;

enum class HttpErrorCode {
  kNone = 0,
  kCancelled,
  kInvalidRequest,  // malformed URL, unsupported scheme or method
  kCouldNotResolveHost,
  kCouldNotConnect,
  kTimedOut,
  kTooManyRedirects,
  kTransport,  // any other failure on the way (TLS, reset connection, bad response, ...)
  kShutDown,   // the client went away before the request finished
};

struct LOOMSET_EXPORT HttpResponse {
  int status = 0;       // 0 when no response arrived
  HttpHeaders headers;  // of the final response (after redirects), in arrival order
  std::string body;
  std::string url;  // the final URL, after redirects
  HttpErrorCode errorCode = HttpErrorCode::kNone;
  std::string errorText;

  bool hasError() const { return errorCode != HttpErrorCode::kNone; }
  // The first header of that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

// One request in flight. Cancelling it before its completion has been posted makes the
// completion report kCancelled; afterwards it does nothing. Safe at any moment, more than once.
class LOOMSET_EXPORT HttpCall {
 public:
  virtual ~HttpCall() = default;
  virtual void cancel() = 0;
};

class LOOMSET_EXPORT HttpClient {
 public:
  using Completion = std::function<void(HttpResponse)>;

  virtual ~HttpClient() = default;
  HttpClient() = default;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Starts the request and returns at once. `completion` runs once, on `loop`.
  virtual std::shared_ptr<HttpCall> send(HttpRequest request, std::shared_ptr<EventLoop> loop,
                                         Completion completion) = 0;
};

}  // namespace loomset
