#include "cli/board/board.h"

#include "cli/board/board_page.h"
#include "cli/board/board_sink.h"
#include "cli/board/viewers.h"

#include "os/errors.h"
#include "os/listen_socket.h"
#include "os/platform.h"
#include "texts/texts.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace {

// Nothing from elsewhere, no inline script or style, no frames, no forms: the page's own files.
constexpr const char* CONTENT_SECURITY_POLICY =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// The pool's threads beyond the viewers' streams, for the page, its files and /state.json.
constexpr int SPARE_THREADS = 8;

// A state is sent at least so often, changed or not: units per hour and the times move on.
constexpr std::chrono::seconds REFRESH{5};

bool is_read_method(const std::string& method) { return method == "GET" || method == "HEAD"; }

// A method a client may ask for: a token of HTTP's, which the library's parser has not refused
// for its form but for not knowing it.
bool is_method_token(const std::string& method)
{
    if (method.empty() || method.size() > 32) return false;
    for (const char c : method) {
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!letter && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos) return false;
    }
    return true;
}

bool is_loopback_ipv4(std::string_view address)
{
    return address.starts_with("127.") && std::count(address.begin(), address.end(), '.') == 3 &&
           address.find_first_not_of("0123456789.") == std::string_view::npos;
}

// Whether the board is bound where only this machine reaches it.
bool is_loopback_host(std::string_view host) { return host == "localhost" || host == "::1" || is_loopback_ipv4(host); }

// Whether a request's Host (a name or an address, and its port) names this machine's loopback. A
// page from elsewhere that has its own name resolve here (DNS rebinding) gives its own name.
bool names_loopback(std::string_view host)
{
    std::string_view name = host;
    if (name.starts_with('[')) {
        name = name.substr(1, name.find(']') - 1);  // "[::1]:8470"
    } else if (const auto colon = name.rfind(':'); colon != std::string_view::npos) {
        name = name.substr(0, colon);
    }
    return name == "localhost" || name == "::1" || is_loopback_ipv4(name);
}

void refuse_method(httplib::Response& res)
{
    res.status = 405;
    res.set_header("Allow", "GET, HEAD");
    res.set_header("Connection", "close");  // a body it came with is never read
    res.set_content("Only GET and HEAD are answered here.\n", "text/plain; charset=utf-8");
}

std::string sse(std::string_view event, const std::string& data)
{
    std::string text = "event: ";
    text += event;
    text += "\ndata: ";
    text += data;
    text += "\n\n";
    return text;
}

std::string dumped(const nlohmann::json& json)
{
    // Bytes that are not UTF-8 (a device's strings may hold any) become U+FFFD.
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

struct Board::Parts {
    Parts(BoardFacts facts, BoardTuning tuning) : tuning(tuning), sink(std::move(facts)), viewers(tuning.most_viewers)
    {
    }

    BoardTuning tuning;
    BoardSink sink;
    Viewers viewers;
    httplib::Server server;
    std::thread listener;
    std::thread publisher;
    BoardAddress bound;
    bool loopback_only = false;  // set before the server's threads start
    std::atomic<bool> serving{false};
    std::mutex stop_mutex;
    std::condition_variable stop_asked;
    bool stopping = false;

    std::string state_json() const { return dumped(board_state_json(sink.view())); }

    std::string hello() const
    {
        return "retry: 1000\n" + sse("hello", dumped({{"texts", board_page_texts(sink.facts().language)}}));
    }

    void routes();
    void stream(const httplib::Request& req, httplib::Response& res);
    void publish();
};

void Board::Parts::routes()
{
    const int threads = tuning.most_viewers + SPARE_THREADS;
    server.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
    server.set_socket_options([](socket_t socket) { os::set_listening_socket_options(socket); });
    server.set_keep_alive_timeout(2);
    server.set_read_timeout(5);
    server.set_write_timeout(tuning.write_timeout.count());
    server.set_payload_max_length(4096);  // no request here has a body worth reading

    // Headers every response carries, the library's own refusals among them.
    server.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
        res.set_header("Content-Security-Policy", CONTENT_SECURITY_POLICY);
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("Referrer-Policy", "no-referrer");
        res.set_header("Cache-Control", "no-store");
    });
    // Nothing is done over HTTP: every method but GET and HEAD is refused before it is routed. A
    // board on loopback answers only requests addressed to loopback.
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (!is_read_method(req.method)) {
            refuse_method(res);
            return httplib::Server::HandlerResponse::Handled;
        }
        if (loopback_only && !names_loopback(req.get_header_value("Host"))) {
            res.status = 421;
            res.set_content("This board answers requests to 127.0.0.1, [::1] and localhost alone.\n",
                            "text/plain; charset=utf-8");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // The parser refuses methods it does not know as malformed (400): they are methods all the same.
    server.set_error_handler(
        httplib::Server::HandlerWithResponse([](const httplib::Request& req, httplib::Response& res) {
            if (res.status == 400 && !is_read_method(req.method) && is_method_token(req.method)) {
                refuse_method(res);
                return httplib::Server::HandlerResponse::Handled;
            }
            if (res.body.empty()) {
                const std::string text = res.status == 404 ? "Nothing here.\n" : "Refused.\n";
                res.set_content(text, "text/plain; charset=utf-8");
            }
            return httplib::Server::HandlerResponse::Handled;
        }));

    server.Get("/state.json", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(state_json(), "application/json");
    });
    server.Get("/events", [this](const httplib::Request& req, httplib::Response& res) { stream(req, res); });
    server.Get("/.*", [](const httplib::Request& req, httplib::Response& res) {
        const auto file = board_page_file(req.path);
        if (!file) {
            res.status = 404;
            return;
        }
        res.set_content(file->body.data(), file->body.size(), std::string(file->content_type).c_str());
    });
}

// A viewer's stream: the page's texts and the state now, then each new state, a heartbeat when
// nothing has come for a while, and "gone" once the station stops.
void Board::Parts::stream(const httplib::Request& req, httplib::Response& res)
{
    res.set_header("X-Accel-Buffering", "no");
    if (req.method == "HEAD") {
        res.set_header("Content-Type", "text/event-stream");
        return;
    }
    auto queue = viewers.join();
    if (!queue) {
        res.status = 503;
        res.set_header("Retry-After", "5");
        res.set_content("Too many viewers.\n", "text/plain; charset=utf-8");
        return;
    }
    const auto heartbeat = std::make_shared<const std::string>(sse("heartbeat", "{}"));
    const auto gone = std::make_shared<const std::string>(sse("gone", "{}"));
    BoardEvent first = std::make_shared<const std::string>(hello() + sse("state", state_json()));
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, queue, heartbeat, gone, first](std::size_t, httplib::DataSink& out) mutable {
            if (first) {
                const BoardEvent now = std::exchange(first, nullptr);
                return out.write(now->data(), now->size());
            }
            const auto taken = queue->take(tuning.heartbeat);
            if (taken.closed) {
                // The station's last state, then that it is gone.
                const std::string last = (taken.event ? *taken.event : std::string()) + *gone;
                out.write(last.data(), last.size());
                out.done();
                return true;
            }
            const std::string& event = taken.event ? *taken.event : *heartbeat;
            return out.write(event.data(), event.size());
        },
        [this, queue](bool) { viewers.leave(queue.get()); });
}

// Each change, at most once a publish interval, as one event that every viewer is offered.
void Board::Parts::publish()
{
    std::uint64_t seen = 0;
    for (;;) {
        seen = sink.wait_for_change(seen, REFRESH);
        {
            std::unique_lock hold(stop_mutex);
            if (stopping) return;
        }
        if (viewers.count() > 0) viewers.offer(std::make_shared<const std::string>(sse("state", state_json())));
        std::unique_lock hold(stop_mutex);
        if (stop_asked.wait_for(hold, tuning.publish_interval, [&] { return stopping; })) return;
    }
}

Board::Board(BoardFacts facts, BoardTuning tuning) : parts(std::make_unique<Parts>(std::move(facts), tuning))
{
    parts->routes();
}

Board::~Board() { stop(); }

UnitSink& Board::sink() { return parts->sink; }

bool Board::start(const BoardAddress& address, std::string& why)
{
    if (parts->serving) return true;
    os::clear_last_error();
    int port = address.port;
    const bool bound = port == 0 ? (port = parts->server.bind_to_any_port(address.host)) > 0
                                 : parts->server.bind_to_port(address.host, port);
    if (!bound) {
        const std::error_code error = os::last_error();
        const std::string language = parts->sink.facts().language;
        why = cli_t_in(language, "cli_board_cannot_bind",
                       {{"address", board_address_text(address)},
                        {"error", error ? error.message() : std::string("getaddrinfo")}});
        return false;
    }
    parts->bound = {address.host, port};
    parts->loopback_only = is_loopback_host(address.host);
    parts->serving = true;
    parts->listener = std::thread([this] { parts->server.listen_after_bind(); });
    parts->publisher = std::thread([this] { parts->publish(); });
    return true;
}

BoardAddress Board::address() const { return parts->bound; }

void Board::stop()
{
    if (!parts->serving.exchange(false)) return;
    {
        std::lock_guard hold(parts->stop_mutex);
        parts->stopping = true;
    }
    parts->stop_asked.notify_all();
    parts->sink.end_waits();
    parts->publisher.join();
    // Each stream is sent what the station came to, its last unit's end and its line's stop
    // among it, then "gone", and ends; then the server stops taking and lets its threads end.
    parts->viewers.offer(std::make_shared<const std::string>(sse("state", parts->state_json())));
    parts->viewers.close();
    for (int i = 0; i < 50 && parts->viewers.count() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    parts->server.stop();
    parts->listener.join();
}

std::string Board::state_json() const { return parts->state_json(); }

int Board::viewers() const { return parts->viewers.count(); }
