/*
 * Runs HTTP requests on one worker thread that drives a curl multi handle. start() puts an
 * Exchange in a queue guarded by a mutex and wakes the worker; run() opens its first hop with
 * beginHop(), and collectFinished() passes each finished transfer to continueAfterHop(), which
 * follows a redirect or ends the exchange. Cancelling ends the exchange at once but leaves its
 * curl handle to the worker, because apart from curl_multi_wakeup the running multi handle is used
 * on that thread only. Destroying the client stops and joins the worker.
 */
#include "ports/posix/CurlHttpClient.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <limits>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "ports/posix/HttpExchangeEnd.h"
#include "ports/posix/HttpRequestRules.h"

namespace tavrin::posix {
namespace {

using Clock = std::chrono::steady_clock;

void initialiseCurl() {
    // curl_global_init is not safe to race with itself; a function-local static runs it once.
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    (void)initialised;
}

// Returns a view into the same characters, so it is valid only as long as they are.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

HttpResult failure(HttpErrorKind kind, std::string message) {
    HttpResult result;
    result.error = HttpError{kind, std::move(message)};
    return result;
}

HttpResult cancelledResult() {
    return failure(HttpErrorKind::cancelled, "the request was cancelled");
}

// Codes not listed become "other", including the write error caused by a callback that returns 0.
// An oversized body ends that way too, which is why continueAfterHop() tests bodyTooLarge before
// it comes here.
HttpErrorKind errorKind(CURLcode code) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return HttpErrorKind::timedOut;
        case CURLE_ABORTED_BY_CALLBACK:
            return HttpErrorKind::cancelled;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CLIENTCERT:
        case CURLE_USE_SSL_FAILED:
            return HttpErrorKind::tls;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return HttpErrorKind::connection;
        default:
            return HttpErrorKind::other;
    }
}

HttpResult curlFailure(CURLcode code, const char* detail) {
    std::string message = curl_easy_strerror(code);
    // The error buffer may be empty, in which case curl's general text for the code stands alone.
    if (detail != nullptr && *detail != '\0') {
        message += ": ";
        message += detail;
        while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
            message.pop_back();
        }
    }
    return failure(errorKind(code), std::move(message));
}

// CA certificates read from a PEM file, added to every TLS context curl sets up.
class ExtraCertificates {
public:
    ExtraCertificates() = default;
    ExtraCertificates(const ExtraCertificates&) = delete;
    ExtraCertificates& operator=(const ExtraCertificates&) = delete;
    ~ExtraCertificates() {
        for (X509* certificate : certificates_)
            X509_free(certificate);
    }

    // Accepts the whole file or nothing. On failure it returns null and sets error; certificates
    // already read are freed with the partly filled object.
    static std::shared_ptr<const ExtraCertificates> load(const std::filesystem::path& file,
                                                         std::string& error) {
        const std::string prefix = "extra CA file " + file.string() + ": ";
        std::error_code ignored;
        if (!std::filesystem::is_regular_file(file, ignored)) {
            error = prefix + "not found or not a regular file";
            return nullptr;
        }
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(file.c_str(), "r"), &BIO_free);
        if (!bio) {
            // OpenSSL's error queue belongs to the thread and outlives this call, so a leftover
            // entry could be taken for the failure of a later operation.
            ERR_clear_error();
            error = prefix + "cannot be read";
            return nullptr;
        }
        auto loaded = std::make_shared<ExtraCertificates>();
        // Each certificate returned is owned by the caller; storing it in certificates_ hands it
        // to the destructor.
        while (X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
            loaded->certificates_.push_back(certificate);
        }
        // Reading stops with "no start line" at the end of the file; anything else is damage.
        const unsigned long last = ERR_peek_last_error();
        const bool reachedEnd =
            ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE;
        const char* reason = ERR_reason_error_string(last);
        ERR_clear_error();
        if (!reachedEnd) {
            error = prefix + "holds an invalid certificate (" +
                    (reason != nullptr ? reason : "unknown error") + ")";
            return nullptr;
        }
        // A file without any PEM block also stops with "no start line", so it passes the damage
        // check and has to be caught here.
        if (loaded->certificates_.empty()) {
            error = prefix + "holds no PEM certificate";
            return nullptr;
        }
        return loaded;
    }

    // Extends the trust store curl has set up for this context. The store takes its own reference
    // to each certificate, so one set can serve many contexts.
    void addTo(SSL_CTX* context) const {
        X509_STORE* store = SSL_CTX_get_cert_store(context);
        if (store == nullptr)
            return;
        for (X509* certificate : certificates_) {
            // Adding a certificate the store already holds is harmless; drop any error it queues
            // so it cannot be mistaken for a handshake error.
            if (X509_STORE_add_cert(store, certificate) != 1)
                ERR_clear_error();
        }
    }

private:
    std::vector<X509*> certificates_;
};

// curl calls this on the worker thread while it sets up TLS. It reports success in any case; a
// certificate that could not be added shows up only as a failed verification.
CURLcode addExtraCertificates(CURL*, void* context, void* certificates) {
    static_cast<const ExtraCertificates*>(certificates)->addTo(static_cast<SSL_CTX*>(context));
    return CURLE_OK;
}

// One request: every hop of it, and how it ended.
struct Exchange : HttpExchangeEnd {
    explicit Exchange(HttpClient::Completion onEnd) : HttpExchangeEnd(std::move(onEnd)) {}

    // Takes one raw line as curl delivers it, with its line ending and without a terminating zero.
    void addHeaderLine(std::string_view line) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.remove_suffix(1);
        if (line.starts_with("HTTP/")) {
            // Every response, interim ones included, starts with its status line: keep only the
            // headers of the last.
            headers.clear();
            // Otherwise a folded line straight after the new status line could be looked up under
            // a header of the previous response.
            lastHeader.clear();
            return;
        }
        if (line.empty())
            return;
        if (line.front() == ' ' || line.front() == '\t') {
            // An obsolete folded continuation of the previous header.
            auto found = headers.find(lastHeader);
            // "X-Note: a" followed by an indented "b" becomes "a b".
            auto more = trimmed(line);
            if (found != headers.end() && !more.empty()) {
                if (!found->second.empty())
                    found->second += ' ';
                found->second += more;
            }
            return;
        }
        // Only the first colon separates, so "X-Time: 10:30" keeps the value "10:30". Lines with
        // no colon or no name are dropped.
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0)
            return;
        addResponseHeader(headers, line.substr(0, colon), trimmed(line.substr(colon + 1)));
        // Lower case, to find the entry again in headers, where continueAfterHop() also looks up
        // "location" in that form.
        lastHeader = lowerAscii(line.substr(0, colon));
    }

    // Worker thread only, once handed over.
    HttpRequest request;  // the current hop
    // The URL given to start(). It stays the same across hops, so the redirect delegate compares
    // each target with the first request and not with the previous hop.
    std::optional<Url> original;
    // Covers the whole exchange; a redirect does not extend it.
    Clock::time_point deadline;
    int redirectsFollowed = 0;
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    std::map<std::string, std::string> headers;
    std::string lastHeader;
    std::string body;
    bool bodyTooLarge = false;
    // curl writes here through a raw pointer, so the exchange must stay alive until its easy
    // handle has been cleaned up.
    std::array<char, CURL_ERROR_SIZE> errorText{};
};

// Exceptions must not pass through curl's C code, so they are turned into a short count.
std::size_t receiveHeader(char* data, std::size_t size, std::size_t count, void* exchange) {
    const std::size_t length = size * count;
    try {
        static_cast<Exchange*>(exchange)->addHeaderLine(std::string_view(data, length));
    } catch (...) {
        return 0;  // curl ends the transfer with a write error
    }
    return length;
}

std::size_t receiveBody(char* data, std::size_t size, std::size_t count, void* context) {
    const std::size_t length = size * count;
    auto& exchange = *static_cast<Exchange*>(context);
    const auto& limit = exchange.request.maxResponseBytes;
    // Written so that nothing can wrap around: with a limit of 100 and 90 bytes held, 10 remain,
    // so a piece of 10 is accepted and one of 20 is not.
    if (limit && length > *limit - std::min(*limit, exchange.body.size())) {
        exchange.bodyTooLarge = true;
        return 0;  // curl ends the transfer with a write error
    }
    try {
        exchange.body.append(data, length);
    } catch (...) {
        return 0;
    }
    return length;
}

// A negative timeout gives a deadline already past, which beginHop() reports as timed out.
Clock::time_point deadlineAfter(std::chrono::milliseconds timeout) {
    // Keeps the arithmetic far from overflow; no request waits longer than about 24 days.
    constexpr std::chrono::milliseconds longest{std::numeric_limits<int>::max()};
    return Clock::now() + std::min(timeout, longest);
}

}  // namespace

struct CurlHttpClient::Worker {
    // Failures are recorded instead of thrown: setupError or a null multi makes start() end each
    // request with an error.
    Worker(MainLoop& mainLoop, std::shared_ptr<const RedirectDelegate> delegate, Options options)
        : loop(mainLoop), redirects(std::move(delegate)), maxRedirects(options.maxRedirects) {
        initialiseCurl();
        if (options.extraCaFile) {
            std::string error;
            extraCertificates = ExtraCertificates::load(*options.extraCaFile, error);
            if (!extraCertificates)
                setupError = std::move(error);
        }
        multi = curl_multi_init();
    }

    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Active transfers must have been released before this, which run() does when it stops.
    ~Worker() {
        if (multi != nullptr)
            curl_multi_cleanup(multi);
    }

    void add(std::shared_ptr<Exchange> exchange) {
        {
            std::lock_guard lock(mutex);
            incoming.push_back(std::move(exchange));
        }
        // Called after the lock is released, so the woken thread can take it at once. A wakeup
        // sent while the worker is not polling makes its next poll return immediately, so the
        // request does not sit out the poll's full second.
        curl_multi_wakeup(multi);
    }

    // Sets no more than a flag; the worker finds the exchanges concerned by asking each whether it
    // has ended.
    void noteCancelled() {
        {
            std::lock_guard lock(mutex);
            cancelled = true;
        }
        curl_multi_wakeup(multi);
    }

    void stop() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        curl_multi_wakeup(multi);
    }

    void run();
    bool beginHop(Exchange& exchange);
    bool configure(Exchange& exchange, long timeoutMs);
    bool continueAfterHop(Exchange& exchange, CURLcode code);
    void collectFinished();
    void release(Exchange& exchange);

    MainLoop& loop;
    const std::shared_ptr<const RedirectDelegate> redirects;
    const int maxRedirects;
    std::shared_ptr<const ExtraCertificates> extraCertificates;
    // Written only in the constructor, before the thread exists, so start() may read it without
    // the lock.
    std::optional<std::string> setupError;
    CURLM* multi = nullptr;
    std::thread thread;

    std::mutex mutex;
    std::vector<std::shared_ptr<Exchange>> incoming;  // guarded by mutex
    bool cancelled = false;                           // guarded by mutex
    bool stopping = false;                            // guarded by mutex

    // Exchanges with a transfer in the multi handle. Worker thread only.
    std::vector<std::shared_ptr<Exchange>> active;
};

// Each round takes over new work, drops cancelled exchanges, starts transfers, moves all of them
// forward and then sleeps until something happens.
void CurlHttpClient::Worker::run() {
    // Writing to a connection the peer closed raises SIGPIPE, which would end the process. curl
    // is told to leave signal handlers alone (they are process-wide), so block it on this thread.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);

    while (true) {
        std::vector<std::shared_ptr<Exchange>> fresh;
        bool stop = false;
        bool dropEnded = false;
        {
            std::lock_guard lock(mutex);
            // Only the swap happens under the lock, so start() and cancel() are not held up by
            // curl's work.
            fresh.swap(incoming);
            stop = stopping;
            // Reset while locked: a cancellation arriving after this sets the flag again and is
            // handled in the next round.
            dropEnded = std::exchange(cancelled, false);
        }
        // Queued and active exchanges are both ended here, since nothing will run them once the
        // thread returns.
        if (stop) {
            for (auto& exchange : fresh)
                exchange->end(loop, cancelledResult());
            for (auto& exchange : active) {
                exchange->end(loop, cancelledResult());
                release(*exchange);
            }
            active.clear();
            return;
        }
        if (dropEnded) {
            std::erase_if(active, [this](const std::shared_ptr<Exchange>& exchange) {
                if (!exchange->hasEnded())
                    return false;
                // Must come before the entry is erased, as curl holds raw pointers into the
                // exchange until its handle is removed.
                release(*exchange);
                return true;
            });
        }
        for (auto& exchange : fresh) {
            // An exchange cancelled while queued is dropped without touching the network. When
            // beginHop() returns false it has already ended the exchange itself.
            if (!exchange->hasEnded() && beginHop(*exchange))
                active.push_back(std::move(exchange));
        }
        int running = 0;
        curl_multi_perform(multi, &running);
        // Done before the poll, so a finished transfer is not left lying until the next wakeup.
        collectFinished();
        // Returns early for curl's own timers and for curl_multi_wakeup.
        curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
}

void CurlHttpClient::Worker::collectFinished() {
    // Messages do not survive removing their handle: copy them out first.
    std::vector<std::pair<CURL*, CURLcode>> finished;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg == CURLMSG_DONE) {
            finished.emplace_back(message->easy_handle, message->data.result);
        }
    }
    for (const auto& [handle, code] : finished) {
        CURL* easy =
            handle;  // a plain variable: lambdas cannot capture structured bindings everywhere
        auto found = std::find_if(active.begin(), active.end(),
                                  [easy](const auto& exchange) { return exchange->easy == easy; });
        if (found == active.end())
            continue;
        // True means that the same exchange now runs its next hop under a new easy handle, so it
        // keeps its place in active.
        if (!continueAfterHop(**found, code))
            active.erase(found);
    }
}

// Decides what follows a finished hop. Returns true only if another hop was started; otherwise the
// exchange has ended and leaves active.
bool CurlHttpClient::Worker::continueAfterHop(Exchange& exchange, CURLcode code) {
    long status = 0;
    // The status has to be read before release() destroys the handle. Headers, body and error text
    // live in the exchange and remain.
    curl_easy_getinfo(exchange.easy, CURLINFO_RESPONSE_CODE, &status);
    release(exchange);
    if (exchange.hasEnded())
        return false;
    // Tested before code, because curl reports the transfer that receiveBody() stopped as a plain
    // write error.
    if (exchange.bodyTooLarge) {
        exchange.end(loop,
                     failure(HttpErrorKind::responseTooLarge,
                             "the response body is larger than " +
                                 std::to_string(*exchange.request.maxResponseBytes) + " bytes"));
        return false;
    }
    if (code != CURLE_OK) {
        exchange.end(loop, curlFailure(code, exchange.errorText.data()));
        return false;
    }
    // A redirect without a usable location, or one the delegate does not approve, falls through
    // and is delivered as an ordinary response with its own status and body.
    if (isRedirect(status)) {
        auto location = exchange.headers.find("location");
        if (location != exchange.headers.end()) {
            auto target = exchange.request.url.resolve(location->second);
            if (target && redirects &&
                redirects->shouldFollowRedirect(exchange.original, *target)) {
                // With a limit of 5, five redirects are followed and the sixth approved one ends
                // the exchange. The delegate is asked first, so a redirect it declines is returned
                // as a response even at the limit.
                if (exchange.redirectsFollowed >= maxRedirects) {
                    exchange.end(
                        loop, failure(HttpErrorKind::tooManyRedirects,
                                      "more than " + std::to_string(maxRedirects) + " redirects"));
                    return false;
                }
                ++exchange.redirectsFollowed;
                rewriteForRedirect(exchange.request, status);
                exchange.request.url = std::move(*target);
                return beginHop(exchange);
            }
        }
    }
    HttpResult result;
    // The URL reported is that of the last hop, which differs from the one requested after a
    // redirect.
    result.response =
        HttpResponse{static_cast<int>(status), exchange.request.url, std::move(exchange.headers)};
    result.body = std::move(exchange.body);
    exchange.end(loop, std::move(result));
    return false;
}

// Returns true once the transfer is in the multi handle. Before returning false it ends the
// exchange, so callers only have to drop it.
bool CurlHttpClient::Worker::beginHop(Exchange& exchange) {
    // Each hop gets what is left of the time for the whole exchange.
    const auto remaining =
        std::chrono::ceil<std::chrono::milliseconds>(exchange.deadline - Clock::now());
    // Rounding up turns 0.4 ms left into 1 ms. A value of 0 must not reach CURLOPT_TIMEOUT_MS,
    // where it means no time limit.
    if (remaining.count() <= 0) {
        exchange.end(loop, failure(HttpErrorKind::timedOut, "the request timed out"));
        return false;
    }
    // Checked for each hop, since a redirect changes both the URL and the request.
    if (auto problem = problemWith(exchange.request)) {
        exchange.end(loop, failure(HttpErrorKind::other, std::move(*problem)));
        return false;
    }
    // Clears what a redirect response left behind, so that only the last hop's headers and body
    // are returned.
    exchange.headers.clear();
    exchange.lastHeader.clear();
    exchange.body.clear();
    exchange.bodyTooLarge = false;
    exchange.errorText[0] = '\0';
    exchange.easy = curl_easy_init();
    if (exchange.easy == nullptr) {
        exchange.end(loop, failure(HttpErrorKind::other, "curl could not start a transfer"));
        return false;
    }
    if (!configure(exchange, static_cast<long>(remaining.count()))) {
        // Also frees the header list, which configure() stores in the exchange even when it fails.
        release(exchange);
        exchange.end(loop, failure(HttpErrorKind::other, "curl refused the transfer settings"));
        return false;
    }
    if (curl_multi_add_handle(multi, exchange.easy) != CURLM_OK) {
        // The multi handle did not accept this one, so it is cleaned up directly. release() then
        // finds easy null and frees only the header list, which had to last until the handle was
        // gone.
        curl_easy_cleanup(exchange.easy);
        exchange.easy = nullptr;
        release(exchange);
        exchange.end(loop, failure(HttpErrorKind::other, "curl could not start a transfer"));
        return false;
    }
    return true;
}

// Sets up one hop and returns false if any option or header could not be set. Redirect following
// stays off in curl, so that continueAfterHop() sees each redirect and can consult the delegate.
bool CurlHttpClient::Worker::configure(Exchange& exchange, long timeoutMs) {
    CURL* easy = exchange.easy;
    const HttpRequest& request = exchange.request;
    bool ok = true;
    auto set = [&](CURLoption option, auto value) {
        // The option is set before ok is consulted, so one failure does not skip later options but
        // is still remembered.
        ok = curl_easy_setopt(easy, option, value) == CURLE_OK && ok;
    };

    set(CURLOPT_URL, request.url.text().c_str());
    set(CURLOPT_PRIVATE, static_cast<void*>(&exchange));
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_VERBOSE, 0L);
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_PROXY, "");  // no proxy, not even from the environment
    set(CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
    set(CURLOPT_DISALLOW_USERNAME_IN_URL, 1L);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_TIMEOUT_MS, timeoutMs);
    set(CURLOPT_ERRORBUFFER, exchange.errorText.data());
    set(CURLOPT_HEADERFUNCTION, &receiveHeader);
    set(CURLOPT_HEADERDATA, static_cast<void*>(&exchange));
    set(CURLOPT_WRITEFUNCTION, &receiveBody);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&exchange));
    // extraCertificates belongs to the worker and so outlives every transfer that points to it.
    if (extraCertificates) {
        set(CURLOPT_SSL_CTX_FUNCTION, &addExtraCertificates);
        set(CURLOPT_SSL_CTX_DATA,
            const_cast<void*>(static_cast<const void*>(extraCertificates.get())));
    }

    const std::string& method = request.method;
    // POST, PUT and PATCH take the body path even when empty, so the server is told the length is
    // 0. A DELETE takes it only with a body, and HEAD ignores any body given.
    const bool sendsBody = method != "HEAD" && (!request.body.empty() || method == "POST" ||
                                                method == "PUT" || method == "PATCH");
    if (method == "HEAD") {
        set(CURLOPT_NOBODY, 1L);
    } else if (sendsBody) {
        // POSTFIELDS does not copy: the body stays in the exchange until the hop is released.
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        set(CURLOPT_POSTFIELDS, request.body.data());
        // POSTFIELDS by itself makes curl send POST; this replaces only the method word and keeps
        // the body.
        if (method != "POST")
            set(CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (method == "GET") {
        set(CURLOPT_HTTPGET, 1L);
    } else {
        set(CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    // The given headers, then blanks that stop curl adding its own defaults.
    auto given = [&](std::string_view name) {
        return std::any_of(
            request.headers.begin(), request.headers.end(),
            [name](const auto& header) { return equalsIgnoringCase(header.first, name); });
    };
    curl_slist* list = nullptr;
    auto append = [&](const std::string& line) {
        // On failure curl returns null and leaves the old list intact, so list is kept and can
        // still be freed.
        curl_slist* longer = curl_slist_append(list, line.c_str());
        if (longer == nullptr) {
            ok = false;
            return;
        }
        list = longer;
    };
    for (const auto& [name, value] : request.headers) {
        // "Name;" is curl's way of sending a header with an empty value.
        append(value.empty() ? name + ";" : name + ": " + value);
    }
    // "Name:" with nothing after it removes curl's own header. Without this, a POST with no
    // content type would be sent as form data.
    for (const char* header : {"Accept", "Expect", "Content-Type"}) {
        if (!given(header))
            append(std::string(header) + ":");
    }
    // curl does not copy the list, so the exchange keeps it until release().
    exchange.headerList = list;
    set(CURLOPT_HTTPHEADER, list);
    return ok;
}

// The order matters: the handle leaves the multi handle, is cleaned up, and only then is the list
// it used freed. Cleared pointers make a second call do nothing.
void CurlHttpClient::Worker::release(Exchange& exchange) {
    if (exchange.easy != nullptr) {
        curl_multi_remove_handle(multi, exchange.easy);
        curl_easy_cleanup(exchange.easy);
        exchange.easy = nullptr;
    }
    if (exchange.headerList != nullptr) {
        curl_slist_free_all(exchange.headerList);
        exchange.headerList = nullptr;
    }
}

// Holds the worker weakly, so a task the caller keeps does not prolong the worker's life beyond
// the client.
class CurlHttpClient::Task final : public HttpTask {
public:
    Task(std::shared_ptr<Exchange> exchange, std::weak_ptr<Worker> worker)
        : exchange_(std::move(exchange)), worker_(std::move(worker)) {}

    void cancel() override {
        // Once the client is gone every exchange has ended.
        auto worker = worker_.lock();
        if (!worker)
            return;
        // Only a cancellation that really ended the exchange wakes the worker; one that comes
        // after completion changes nothing.
        if (exchange_->end(worker->loop, cancelledResult()))
            worker->noteCancelled();
    }

private:
    std::shared_ptr<Exchange> exchange_;
    std::weak_ptr<Worker> worker_;
};

CurlHttpClient::CurlHttpClient(MainLoop& loop, std::shared_ptr<const RedirectDelegate> redirects)
    : CurlHttpClient(loop, std::move(redirects), Options{}) {}

CurlHttpClient::CurlHttpClient(MainLoop& loop, std::shared_ptr<const RedirectDelegate> redirects,
                               Options options)
    : worker_(std::make_shared<Worker>(loop, std::move(redirects), std::move(options))) {
    // Without a multi handle no thread is started, and start() recognises this by the thread not
    // being joinable.
    if (worker_->multi == nullptr)
        return;
    // A raw pointer is enough because the destructor joins the thread before giving up worker_.
    worker_->thread = std::thread([worker = worker_.get()] { worker->run(); });
}

// Blocks until the worker has left its loop; requests still open are ended as cancelled on the
// way.
CurlHttpClient::~CurlHttpClient() {
    if (worker_->thread.joinable()) {
        worker_->stop();
        worker_->thread.join();
    }
}

const std::optional<std::string>& CurlHttpClient::setupError() const {
    return worker_->setupError;
}

std::shared_ptr<HttpTask> CurlHttpClient::start(HttpRequest request, Completion completion) {
    auto exchange = std::make_shared<Exchange>(std::move(completion));
    // Copied before request is moved into the exchange below.
    exchange->original = request.url;
    exchange->deadline = deadlineAfter(request.timeout);
    exchange->request = std::move(request);
    auto task = std::make_shared<Task>(exchange, worker_);
    // Setup failures are reported through the completion like any other error, and the caller
    // still gets a task.
    if (worker_->setupError) {
        exchange->end(worker_->loop, failure(HttpErrorKind::tls, *worker_->setupError));
    } else if (!worker_->thread.joinable()) {
        exchange->end(worker_->loop, failure(HttpErrorKind::other, "curl could not be set up"));
    } else {
        worker_->add(std::move(exchange));
    }
    return task;
}

}  // namespace tavrin::posix
