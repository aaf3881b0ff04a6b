/*
 * Runs HTTP requests through libsoup on a worker thread and hands their results back to the main
 * loop. start() wraps a request in an Exchange and begin() queues it to the Worker, where
 * beginHop(), sent(), readMore(), received() and afterHop() carry one hop after another until a
 * response, an error or a limit ends it. The Exchange is shared by its Task, the worker's active
 * set and the pending GLib calls. After the hand-over, code outside the worker touches only its
 * cancellable and its end. finish() drops the worker's hold, and the thread stops once no exchange
 * is left active.
 */
#include "ports/linux/SoupHttpClient.h"

#include <libsoup/soup.h>
#include <pthread.h>

#include <array>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "ports/linux/SharedTlsTrust.h"
#include "ports/posix/HttpExchangeEnd.h"
#include "ports/posix/HttpRequestRules.h"
#include "src/base/Text.h"

namespace tavrin::linux {
namespace {

using Clock = std::chrono::steady_clock;

HttpResult failure(HttpErrorKind kind, std::string message) {
    HttpResult result;
    result.error = HttpError{kind, std::move(message)};
    return result;
}

HttpResult cancelledResult() {
    return failure(HttpErrorKind::cancelled, "the request was cancelled");
}

// The extra authorities of Options::extraCaFile, or why they cannot be used.
GTlsDatabase* loadExtraAuthorities(const std::filesystem::path& file, std::string& error) {
    const std::string prefix = "extra CA file " + file.string() + ": ";
    std::error_code ignored;
    // The error_code overload returns false where the other would throw, so a path that cannot be
    // examined is reported through error like a missing file.
    if (!std::filesystem::is_regular_file(file, ignored)) {
        error = prefix + "not found or not a regular file";
        return nullptr;
    }
    // The file is parsed once as a list just to tell a malformed certificate from a file without
    // any: the first sets problem, the second gives an empty list and no error. The list is freed
    // on return.
    g_autoptr(GError) problem = nullptr;
    g_autolist(GTlsCertificate) certificates =
        g_tls_certificate_list_new_from_file(file.c_str(), &problem);
    if (problem) {
        error = prefix + "holds an invalid certificate (" + problem->message + ")";
        return nullptr;
    }
    if (!certificates) {
        error = prefix + "holds no PEM certificate";
        return nullptr;
    }
    // The caller owns the returned reference; the Worker keeps it and drops it in its destructor.
    GTlsDatabase* database = g_tls_file_database_new(file.c_str(), &problem);
    if (!database) {
        error = prefix + "cannot be read (" + (problem ? problem->message : "unknown error") + ")";
        g_clear_error(&problem);
    }
    return database;
}

}  // namespace

// One request: every hop of it, and how it ended.
struct SoupHttpClient::Exchange : posix::HttpExchangeEnd {
    explicit Exchange(Completion onEnd)
        : HttpExchangeEnd(std::move(onEnd)), cancellable(g_cancellable_new()) {}
    ~Exchange() {
        release();
        g_object_unref(cancellable);
    }

    // The current hop's objects (worker thread).
    void release() {
        g_clear_object(&stream);
        g_clear_object(&message);
        // The timeout source's Pending holds a shared_ptr to this exchange, and the exchange holds
        // the source. Destroying the source frees the Pending and so breaks that cycle; unref
        // alone would leave the source attached to the context and the exchange alive until it
        // fired.
        if (timeout) {
            g_source_destroy(timeout);
            g_source_unref(timeout);
            timeout = nullptr;
        }
    }

    // Thread-safe: cancelling from the main thread stops the worker's I/O.
    GCancellable* cancellable;

    // Worker thread only, once handed over.
    HttpRequest request;  // the current hop
    // The URL given to start(), unchanged by redirects: the delegate is asked about every target
    // against this one, not against the hop before it.
    std::optional<Url> original;
    Clock::time_point deadline;
    int redirectsFollowed = 0;
    // Set by the timeout source just before it cancels. fail() sees the same G_IO_ERROR_CANCELLED
    // for a timeout and for a cancel, and this flag tells them apart.
    bool timedOut = false;
    GSource* timeout = nullptr;
    SoupMessage* message = nullptr;
    GInputStream* stream = nullptr;
    int status = 0;
    std::map<std::string, std::string> headers;
    std::string body;
    // Target of the asynchronous reads. It lives in the exchange because it must stay valid until
    // the read completes, which the read's Pending ensures.
    std::array<char, 16 * 1024> buffer{};
};

// The part of the client that lives on the worker thread. The constructor runs on the creating
// thread and may leave setupError set; the client then starts no thread, and no request reaches
// begin().
struct SoupHttpClient::Worker {
    Worker(MainLoop& mainLoop, std::shared_ptr<const RedirectDelegate> delegate, Options options)
        : loop(mainLoop),
          redirects(std::move(delegate)),
          maxRedirects(options.maxRedirects),
          context(g_main_context_new()),
          running(g_main_loop_new(context, FALSE)) {
        if (options.extraCaFile) {
            std::string error;
            extraAuthorities = loadExtraAuthorities(*options.extraCaFile, error);
            if (!extraAuthorities)
                setupError = std::move(error);
        }
    }
    ~Worker() {
        g_clear_object(&extraAuthorities);
        g_main_loop_unref(running);
        g_main_context_unref(context);
    }

    void run();
    // Runs work on the worker thread, in order.
    void invoke(std::function<void(Worker&)> work);
    void begin(const std::shared_ptr<Exchange>& exchange);
    void beginHop(const std::shared_ptr<Exchange>& exchange);
    void sent(const std::shared_ptr<Exchange>& exchange, GAsyncResult* result);
    void readMore(const std::shared_ptr<Exchange>& exchange);
    void received(const std::shared_ptr<Exchange>& exchange, GAsyncResult* result);
    void afterHop(const std::shared_ptr<Exchange>& exchange);
    void fail(const std::shared_ptr<Exchange>& exchange, GError* error);
    void finish(const std::shared_ptr<Exchange>& exchange);
    void stop();

    MainLoop& loop;
    std::shared_ptr<const RedirectDelegate> redirects;
    int maxRedirects;
    std::optional<std::string> setupError;
    GTlsDatabase* extraAuthorities = nullptr;
    GMainContext* context;
    GMainLoop* running;
    std::thread thread;

    // Every exchange not yet ended, for the client's end (any thread, under the mutex).
    std::mutex mutex;
    std::vector<std::weak_ptr<Exchange>> started;

    // An asynchronous call's hold on its exchange.
    struct Pending {
        // A raw pointer is enough: an exchange with a call outstanding is in active, the loop does
        // not quit before active is empty, and the client joins the thread before it lets go of
        // the worker.
        Worker* worker;
        std::shared_ptr<Exchange> exchange;
    };

    // Worker thread only.
    SoupSession* session = nullptr;
    // Holds an exchange from begin() to finish(). stop() relies on it to find what must be
    // cancelled and to know when the loop may quit.
    std::set<std::shared_ptr<Exchange>> active;
    bool stopping = false;
};

void SoupHttpClient::Worker::run() {
    // Named, so that a profile of the app tells its own requests' processor time apart.
    pthread_setname_np(pthread_self(), "tavrin-http");
    // libsoup and GIO deliver asynchronous results to the context that is the thread's default
    // when the call is made, so this must come before the session is created and used.
    g_main_context_push_thread_default(context);
    // As many connections to one host as requests to it, as a transfer never waits for another.
    session = soup_session_new_with_options("max-conns", 256, "max-conns-per-host", 64, nullptr);
    // Nothing is remembered or decoded behind the caller's back, and no proxy is asked.
    soup_session_remove_feature_by_type(session, SOUP_TYPE_CONTENT_DECODER);
    soup_session_remove_feature_by_type(session, SOUP_TYPE_CONTENT_SNIFFER);
    soup_session_remove_feature_by_type(session, SOUP_TYPE_AUTH_MANAGER);
    soup_session_remove_feature_by_type(session, SOUP_TYPE_COOKIE_JAR);
    soup_session_remove_feature_by_type(session, SOUP_TYPE_CACHE);
    soup_session_remove_feature_by_type(session, SOUP_TYPE_HSTS_ENFORCER);
    soup_session_set_proxy_resolver(session, nullptr);
    // Zero turns off libsoup's own socket timeout, leaving the source armed in begin() as the
    // limit. The idle timeout below is in seconds and concerns only connections kept for reuse.
    soup_session_set_timeout(session, 0);
    soup_session_set_idle_timeout(session, 60);
    g_main_loop_run(running);
    soup_session_abort(session);
    g_clear_object(&session);
    // What the abort still queued (callbacks of aborted messages) runs before the context goes.
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
}

void SoupHttpClient::Worker::invoke(std::function<void(Worker&)> work) {
    struct Call {
        Worker* worker;
        std::function<void(Worker&)> work;
    };
    // Called from another thread, this queues a source on the worker's context, and sources of
    // equal priority run in the order they were added. Work queued before run() reaches its loop
    // simply waits. The notify deletes the Call once the source is gone, whether or not it ran.
    g_main_context_invoke_full(
        context, G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
            auto* call = static_cast<Call*>(data);
            call->work(*call->worker);
            return G_SOURCE_REMOVE;
        },
        new Call{this, std::move(work)}, +[](gpointer data) { delete static_cast<Call*>(data); });
}

void SoupHttpClient::Worker::begin(const std::shared_ptr<Exchange>& exchange) {
    active.insert(exchange);
    // The time spent in the queue is already counted here. Rounding up keeps a request with 0.4 ms
    // left alive for 1 ms; rounding down would give 0 and end it early.
    const auto remaining =
        std::chrono::ceil<std::chrono::milliseconds>(exchange->deadline - Clock::now());
    if (remaining.count() <= 0) {
        exchange->end(loop, failure(HttpErrorKind::timedOut, "the request timed out"));
        finish(exchange);
        return;
    }
    // One limit for every hop together.
    exchange->timeout = g_timeout_source_new(static_cast<guint>(remaining.count()));
    g_source_set_callback(
        exchange->timeout,
        +[](gpointer data) -> gboolean {
            auto* pending = static_cast<Pending*>(data);
            auto* held = pending->exchange.get();
            held->timedOut = true;
            g_cancellable_cancel(held->cancellable);
            return G_SOURCE_REMOVE;
        },
        new Pending{this, exchange}, +[](gpointer data) { delete static_cast<Pending*>(data); });
    g_source_attach(exchange->timeout, context);
    beginHop(exchange);
}

void SoupHttpClient::Worker::beginHop(const std::shared_ptr<Exchange>& exchange) {
    // Catches a request cancelled while held or queued, so that it is dropped without making a
    // connection.
    if (exchange->hasEnded()) {
        finish(exchange);
        return;
    }
    // Checked for every hop, since a redirect changes the URL and may change the method and body.
    if (auto problem = posix::problemWith(exchange->request)) {
        exchange->end(loop, failure(HttpErrorKind::other, std::move(*problem)));
        finish(exchange);
        return;
    }
    const auto& request = exchange->request;
    // Only the previous hop's stream and message go. release() would not do here: it would also
    // destroy the timeout, which has to run on across redirects.
    g_clear_object(&exchange->stream);
    g_clear_object(&exchange->message);
    exchange->message = soup_message_new(request.method.c_str(), request.url.text().c_str());
    if (!exchange->message) {
        exchange->end(loop, failure(HttpErrorKind::other, "the URL cannot be requested"));
        finish(exchange);
        return;
    }
    auto* message = exchange->message;
    // Without this flag libsoup would follow redirects itself, and neither the RedirectDelegate
    // nor maxRedirects would be consulted.
    soup_message_add_flags(message, SOUP_MESSAGE_NO_REDIRECT);
    auto* headers = soup_message_get_request_headers(message);
    for (const auto& [name, value] : request.headers)
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    // POST, PUT and PATCH get a body even when it is empty, so an empty POST states
    // Content-Length: 0, while an empty GET carries no body at all.
    const bool sendsBody = !request.body.empty() || request.method == "POST" ||
                           request.method == "PUT" || request.method == "PATCH";
    if (sendsBody) {
        // g_bytes_new copies the data, so request.body stays intact for a redirect that sends it
        // again. The null content type below leaves a Content-Type given by the caller as it is.
        GBytes* bytes = g_bytes_new(request.body.data(), request.body.size());
        soup_message_set_request_body_from_bytes(message, nullptr, bytes);
        g_bytes_unref(bytes);
    }
    if (extraAuthorities) {
        // Asked only when the system's authorities refused the server: the extra ones may vouch
        // for it, for the very host asked for.
        g_signal_connect(message, "accept-certificate",
                         G_CALLBACK(+[](SoupMessage* source, GTlsCertificate* peer,
                                        GTlsCertificateFlags, gpointer data) -> gboolean {
                             auto* database = static_cast<GTlsDatabase*>(data);
                             GUri* uri = soup_message_get_uri(source);
                             int port = g_uri_get_port(uri);
                             if (port < 0)
                                 port = 443;
                             g_autoptr(GSocketConnectable) identity = g_network_address_new(
                                 g_uri_get_host(uri), static_cast<guint16>(port));
                             const auto flags = g_tls_database_verify_chain(
                                 database, peer, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER,
                                 identity, nullptr, G_TLS_DATABASE_VERIFY_NONE, nullptr, nullptr);
                             // Zero means that no check failed. Any flag, such as an expired
                             // certificate or a different host name, refuses the connection.
                             return flags == 0;
                         }),
                         extraAuthorities);
    }
    // Clears what a redirect response left behind; otherwise its headers and body would be mixed
    // into the final response.
    exchange->headers.clear();
    exchange->body.clear();
    // Before the hop's TLS connection is made: it then verifies the server with the one copy of
    // the system's authorities instead of loading a copy of its own. Plain HTTP loads none.
    if (request.url.scheme() && asciiLowercased(*request.url.scheme()) == "https")
        shareSystemTlsTrust();
    soup_session_send_async(
        session, message, G_PRIORITY_DEFAULT, exchange->cancellable,
        +[](GObject*, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
            pending->worker->sent(pending->exchange, result);
        },
        new Pending{this, exchange});
}

void SoupHttpClient::Worker::sent(const std::shared_ptr<Exchange>& exchange, GAsyncResult* result) {
    GError* error = nullptr;
    GInputStream* stream = soup_session_send_finish(session, result, &error);
    if (!stream) {
        fail(exchange, error);
        return;
    }
    exchange->stream = stream;
    // Status and headers are complete once the send has finished; only the body is still to be
    // read.
    exchange->status = static_cast<int>(soup_message_get_status(exchange->message));
    soup_message_headers_foreach(
        soup_message_get_response_headers(exchange->message),
        +[](const char* name, const char* value, gpointer data) {
            posix::addResponseHeader(*static_cast<std::map<std::string, std::string>*>(data), name,
                                     value);
        },
        &exchange->headers);
    // The body of a redirect is read to its end too before the next hop starts, and
    // maxResponseBytes applies to it as well.
    readMore(exchange);
}

void SoupHttpClient::Worker::readMore(const std::shared_ptr<Exchange>& exchange) {
    g_input_stream_read_async(
        exchange->stream, exchange->buffer.data(), exchange->buffer.size(), G_PRIORITY_DEFAULT,
        exchange->cancellable,
        +[](GObject*, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
            pending->worker->received(pending->exchange, result);
        },
        new Pending{this, exchange});
}

void SoupHttpClient::Worker::received(const std::shared_ptr<Exchange>& exchange,
                                      GAsyncResult* result) {
    GError* error = nullptr;
    const gssize count = g_input_stream_read_finish(exchange->stream, result, &error);
    if (count < 0) {
        fail(exchange, error);
        return;
    }
    // Zero bytes is the end of the stream, not an empty read.
    if (count == 0) {
        afterHop(exchange);
        return;
    }
    exchange->body.append(exchange->buffer.data(), static_cast<std::size_t>(count));
    const auto& limit = exchange->request.maxResponseBytes;
    // A body of exactly the limit passes. With a limit of 20000, reads of 16384 and 3616 bytes are
    // accepted, and one byte more ends the request. The body exceeds the limit by at most one
    // buffer before this is noticed.
    if (limit && exchange->body.size() > *limit) {
        exchange->end(
            loop, failure(HttpErrorKind::responseTooLarge,
                          "the response body is larger than " + std::to_string(*limit) + " bytes"));
        g_cancellable_cancel(exchange->cancellable);
        finish(exchange);
        return;
    }
    readMore(exchange);
}

void SoupHttpClient::Worker::afterHop(const std::shared_ptr<Exchange>& exchange) {
    // A request cancelled while its last bytes came in stops here, before the delegate is asked
    // about a redirect nobody waits for.
    if (exchange->hasEnded()) {
        finish(exchange);
        return;
    }
    const int status = exchange->status;
    if (posix::isRedirect(status)) {
        auto location = exchange->headers.find("location");
        if (location != exchange->headers.end()) {
            // The location may be relative, so it is resolved against the current hop's URL.
            // Without a usable target or the delegate's consent, the redirect response itself
            // becomes the result. The delegate is called on the worker thread.
            auto target = exchange->request.url.resolve(location->second);
            if (target && redirects &&
                redirects->shouldFollowRedirect(exchange->original, *target)) {
                // Only redirects the delegate allowed count. With maxRedirects 16, sixteen are
                // followed and the seventeenth ends the request; with 0 the first one does.
                if (exchange->redirectsFollowed >= maxRedirects) {
                    exchange->end(
                        loop, failure(HttpErrorKind::tooManyRedirects,
                                      "more than " + std::to_string(maxRedirects) + " redirects"));
                    finish(exchange);
                    return;
                }
                ++exchange->redirectsFollowed;
                posix::rewriteForRedirect(exchange->request, status);
                exchange->request.url = std::move(*target);
                beginHop(exchange);
                return;
            }
        }
    }
    HttpResult result;
    // The URL reported is that of the last hop, not the one first asked for. Headers and body are
    // moved out, so the exchange cannot serve another hop afterwards.
    result.response = HttpResponse{status, exchange->request.url, std::move(exchange->headers)};
    result.body = std::move(exchange->body);
    exchange->end(loop, std::move(result));
    finish(exchange);
}

// Takes ownership of error, which may be null. The order of the tests matters: cancellation and
// G_IO_ERROR_TIMED_OUT belong to the G_IO_ERROR domain as well, and would count as connection
// errors if the domain were tested first.
void SoupHttpClient::Worker::fail(const std::shared_ptr<Exchange>& exchange, GError* error) {
    HttpErrorKind kind = HttpErrorKind::other;
    std::string message = error ? error->message : "the request failed";
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        kind = exchange->timedOut ? HttpErrorKind::timedOut : HttpErrorKind::cancelled;
        message = exchange->timedOut ? "the request timed out" : "the request was cancelled";
    } else if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
        kind = HttpErrorKind::timedOut;
    } else if (error && error->domain == G_TLS_ERROR) {
        kind = HttpErrorKind::tls;
    } else if (error && (error->domain == G_IO_ERROR || error->domain == G_RESOLVER_ERROR ||
                         error->domain == SOUP_SESSION_ERROR)) {
        kind = HttpErrorKind::connection;
    }
    g_clear_error(&error);
    exchange->end(loop, failure(kind, std::move(message)));
    finish(exchange);
}

// Reports nothing: the exchange must have been ended before this is called. The caller holds its
// own reference, so the exchange outlives its removal from active.
void SoupHttpClient::Worker::finish(const std::shared_ptr<Exchange>& exchange) {
    exchange->release();
    active.erase(exchange);
    if (stopping && active.empty())
        g_main_loop_quit(running);
}

// Must run through invoke(), so that it comes after every begin() queued earlier and finds those
// exchanges in active, and so that the quit reaches a loop already running. With exchanges left,
// the last finish() quits instead.
void SoupHttpClient::Worker::stop() {
    stopping = true;
    for (const auto& exchange : active)
        g_cancellable_cancel(exchange->cancellable);
    if (active.empty())
        g_main_loop_quit(running);
}

class SoupHttpClient::Task final : public HttpTask {
public:
    Task(std::shared_ptr<Exchange> exchange, std::weak_ptr<Worker> worker)
        : exchange_(std::move(exchange)), worker_(std::move(worker)) {}

    void cancel() override {
        // Once the client is gone every exchange has ended.
        auto worker = worker_.lock();
        if (!worker)
            return;
        // The transfer is cancelled only if this call ended the exchange. The result is settled
        // before the I/O stops, so the worker's later error cannot replace it.
        if (exchange_->end(worker->loop, cancelledResult()))
            g_cancellable_cancel(exchange_->cancellable);
    }

private:
    std::shared_ptr<Exchange> exchange_;
    std::weak_ptr<Worker> worker_;
};

SoupHttpClient::SoupHttpClient(MainLoop& loop, std::shared_ptr<const RedirectDelegate> redirects)
    : SoupHttpClient(loop, std::move(redirects), Options{}) {}

SoupHttpClient::SoupHttpClient(MainLoop& loop, std::shared_ptr<const RedirectDelegate> redirects,
                               Options options)
    : worker_(std::make_shared<Worker>(loop, std::move(redirects), std::move(options))) {
    if (worker_->setupError)
        return;
    worker_->thread = std::thread([worker = worker_.get()] { worker->run(); });
}

SoupHttpClient::~SoupHttpClient() {
    // No thread means that set-up failed, and start() has then ended every request itself.
    if (!worker_->thread.joinable())
        return;
    std::vector<std::shared_ptr<Exchange>> inFlight;
    {
        // Strong references are gathered under the lock and the exchanges ended outside it. Held
        // requests are in started too, so they get their cancelled result although the worker
        // never saw them.
        std::lock_guard lock(worker_->mutex);
        for (const auto& started : worker_->started) {
            if (auto exchange = started.lock())
                inFlight.push_back(std::move(exchange));
        }
        worker_->started.clear();
    }
    for (const auto& exchange : inFlight) {
        if (exchange->end(worker_->loop, cancelledResult()))
            g_cancellable_cancel(exchange->cancellable);
    }
    worker_->invoke([](Worker& worker) { worker.stop(); });
    worker_->thread.join();
}

const std::optional<std::string>& SoupHttpClient::setupError() const {
    return worker_->setupError;
}

std::shared_ptr<HttpTask> SoupHttpClient::start(HttpRequest request, Completion completion) {
    // Every exchange ends exactly once, its completion posted to the main loop: counted there.
    ++idle_->unfinished;
    auto exchange = std::make_shared<Exchange>(
        [idle = idle_, completion = std::move(completion)](HttpResult result) {
            if (completion)
                completion(std::move(result));
            // Counted down after the completion, so a request started from inside it keeps the
            // client busy: 1 becomes 2, then 1, and the waiting callbacks stay. They are moved out
            // before they run, as one of them may call whenIdle() and add to the list.
            if (--idle->unfinished == 0) {
                for (auto& done : std::exchange(idle->waiting, {}))
                    done();
            }
        });
    // Copied before the next line moves the request away.
    exchange->original = request.url;
    exchange->request = std::move(request);
    auto task = std::make_shared<Task>(exchange, worker_);
    // The exchange is neither recorded nor queued, as there is no thread to serve it; its
    // completion still arrives through the main loop.
    if (worker_->setupError) {
        exchange->end(worker_->loop, failure(HttpErrorKind::tls, *worker_->setupError));
        return task;
    }
    {
        std::lock_guard lock(worker_->mutex);
        // Forgets exchanges already destroyed, so the list does not grow with every request made.
        std::erase_if(worker_->started, [](const auto& started) { return started.expired(); });
        worker_->started.push_back(exchange);
    }
    if (held_)
        waiting_.push_back(exchange);
    else
        begin(exchange);
    return task;
}

void SoupHttpClient::begin(const std::shared_ptr<Exchange>& exchange) {
    // Written before the hand-over, after which the deadline belongs to the worker. A negative
    // timeout counts as zero, and the worker then ends the request as timed out without
    // connecting.
    exchange->deadline =
        Clock::now() + std::max(exchange->request.timeout, std::chrono::milliseconds::zero());
    worker_->invoke([exchange](Worker& worker) { worker.begin(exchange); });
}

void SoupHttpClient::whenIdle(std::function<void()> done) {
    // Held requests count as unfinished from start(), so done waits for them as well, and does not
    // run before release() or a cancel lets them end.
    if (idle_->unfinished == 0)
        worker_->loop.post(std::move(done));
    else
        idle_->waiting.push_back(std::move(done));
}

// Affects only requests started from now on; those already handed to the worker go on.
void SoupHttpClient::hold() {
    held_ = true;
}

void SoupHttpClient::release() {
    held_ = false;
    // Those cancelled meanwhile have ended already; the worker drops them unsent.
    for (const auto& exchange : std::exchange(waiting_, {}))
        begin(exchange);
}

}  // namespace tavrin::linux
