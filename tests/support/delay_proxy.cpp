/*
 * Relays TCP connections between loopback clients and a target port, holding the bytes for a set
 * time each way. The accept loop pairs each client socket with a socket to the target and starts
 * two lanes over the pair, one per direction. In a lane, the reader stamps chunks with a due time
 * and queues them, and a writer sends them when due. All coroutines run on the one thread that
 * runs the io_context, so the queues and flags need no lock. The target and the delay must be set
 * before that thread starts.
 */
#include "support/delay_proxy.hpp"

#include <utility>

#include <boost/asio.hpp>

#include <deque>
#include <thread>
#include <vector>

namespace vb::test {

namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// One direction of one connection: chunks wait in order until they are due.
struct Lane {
    Lane(std::shared_ptr<tcp::socket> source, std::shared_ptr<tcp::socket> target, std::chrono::milliseconds wait)
            : from(std::move(source)), to(std::move(target)), delay(wait), timer(to->get_executor()) {}

    struct Chunk {
        Clock::time_point due;
        std::string bytes;  // empty: the sender closed; pass the close on
    };

    std::shared_ptr<tcp::socket> from;
    std::shared_ptr<tcp::socket> to;
    std::chrono::milliseconds delay;
    asio::steady_timer timer;
    std::deque<Chunk> waiting;
    // True from the moment a writer is spawned until it ends, so a lane has at most one. Two
    // writers could interleave their bytes on the socket.
    bool writing = false;

    // Both coroutines hold the lane by a shared pointer in their own frames: they start
    // after the call that made them has returned.
    static asio::awaitable<void> read(std::shared_ptr<Lane> lane) {
        Lane& self = *lane;
        std::vector<char> buffer(64 * 1024);
        for (;;) {
            boost::system::error_code ec;
            const std::size_t n = co_await self.from->async_read_some(asio::buffer(buffer),
                                                                      asio::redirect_error(asio::use_awaitable, ec));
            // Reading goes on while earlier chunks wait, so the delay adds latency without spacing
            // chunks out: with 75 ms, chunks read at 0 and 10 ms are due at 75 and 85. An error
            // queues an empty chunk, which puts the close behind the data and delays it equally.
            self.waiting.push_back({Clock::now() + self.delay, ec ? std::string() : std::string(buffer.data(), n)});
            if (!self.writing) {
                self.writing = true;
                asio::co_spawn(self.to->get_executor(), write(lane), asio::detached);
            }
            if (ec) co_return;
        }
    }

    static asio::awaitable<void> write(std::shared_ptr<Lane> lane) {
        Lane& self = *lane;
        while (!self.waiting.empty()) {
            // The delay is the same for every chunk and the clock is steady, so the front is the
            // earliest due. A time already past completes at once.
            self.timer.expires_at(self.waiting.front().due);
            boost::system::error_code ec;
            co_await self.timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            // Moved into this frame, which keeps the bytes alive until async_write is done with
            // them.
            Chunk chunk = std::move(self.waiting.front());
            self.waiting.pop_front();
            if (chunk.bytes.empty()) {
                // Ends this direction only; the other lane can still deliver what is on its way
                // back.
                self.to->shutdown(tcp::socket::shutdown_send, ec);
                break;
            }
            co_await asio::async_write(*self.to, asio::buffer(chunk.bytes),
                                       asio::redirect_error(asio::use_awaitable, ec));
            if (ec) {
                // Makes the pending read on the source fail, so the reader stops collecting bytes
                // that can no longer be delivered.
                self.from->close(ec);
                break;
            }
        }
        // Nothing suspends between finding the queue empty and this line, so the reader cannot
        // slip in a chunk that no writer would take.
        self.writing = false;
    }
};

}  // namespace

struct DelayProxy::State {
    asio::io_context io;
    tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
    std::uint16_t target = 0;
    std::chrono::milliseconds one_way{0};
    std::thread thread;

    asio::awaitable<void> accept() {
        for (;;) {
            boost::system::error_code ec;
            tcp::socket client = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return;
            auto near_side = std::make_shared<tcp::socket>(std::move(client));
            auto far_side = std::make_shared<tcp::socket>(io);
            co_await far_side->async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), target),
                                             asio::redirect_error(asio::use_awaitable, ec));
            // Both sockets go out of scope here, so a client whose target cannot be reached is
            // disconnected and the loop goes on.
            if (ec) continue;
            // Turns off Nagle's algorithm, which could hold small chunks longer than the set
            // delay.
            near_side->set_option(tcp::no_delay(true));
            far_side->set_option(tcp::no_delay(true));
            // The two lanes share both sockets with the roles swapped. Each adds one_way, so 75 ms
            // makes a round trip of 150 ms.
            asio::co_spawn(io, Lane::read(std::make_shared<Lane>(near_side, far_side, one_way)), asio::detached);
            asio::co_spawn(io, Lane::read(std::make_shared<Lane>(far_side, near_side, one_way)), asio::detached);
        }
    }
};

DelayProxy::DelayProxy(std::uint16_t target, std::chrono::milliseconds one_way) : state_(std::make_unique<State>()) {
    state_->target = target;
    state_->one_way = one_way;
    asio::co_spawn(state_->io, state_->accept(), asio::detached);
    state_->thread = std::thread([this] { state_->io.run(); });
}

DelayProxy::~DelayProxy() {
    // The thread reaches the state through this object, so it must be stopped and joined before
    // the members go.
    state_->io.stop();
    state_->thread.join();
}

std::uint16_t DelayProxy::port() const { return state_->acceptor.local_endpoint().port(); }

}  // namespace vb::test
