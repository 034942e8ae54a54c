// The open connections of one server, by what each is doing, so that when their descriptors near
// the process's limit the ones that cost a client nothing to hold are closed to make room: the
// longest-idle kept-alive connections first, then the oldest ones still sending a request head.
// Connections busy with a handler and terminals are never closed for room. The accept loop and
// every connection's strand use it from any thread; one mutex guards it, and it is never held
// while a connection is being closed.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/intrusive/list.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace corvane {

namespace asio = boost::asio;

enum class connectionPhase {
  head,      // reading a request head (a new connection starts here)
  idle,      // kept alive, waiting for the next request
  busy,      // a handler is running, or the reply is being sent
  terminal,  // upgraded to a WebSocket
};

class connectionRegistry;

// One connection's place in its registry, held by the connection and used only on its strand;
// destroying it takes the connection out. An empty slot (no registry) does nothing.
class connectionSlot {
 public:
  connectionSlot() = default;
  connectionSlot(connectionSlot&& other) noexcept = default;
  connectionSlot& operator=(connectionSlot&& other) noexcept;
  ~connectionSlot();

  void enter(connectionPhase phase);
  // How the connection is closed when it is picked to make room; runs on the connection's strand,
  // and only while the connection is still idle or reading a head.
  void onClose(std::function<void()> close);

  struct state;

 private:
  friend class connectionRegistry;
  connectionSlot(std::shared_ptr<connectionRegistry> registry, std::shared_ptr<state> s)
      : registry_(std::move(registry)), state_(std::move(s)) {}
  void leave();

  std::shared_ptr<connectionRegistry> registry_;  // kept alive by its connections
  std::shared_ptr<state> state_;
};

// A connection as the registry sees it; only the registry touches it, under its lock.
struct connectionSlot::state : boost::intrusive::list_base_hook<>, std::enable_shared_from_this<connectionSlot::state> {
  explicit state(asio::any_io_executor ex) : strand(std::move(ex)) {}
  asio::any_io_executor strand;
  std::function<void()> close;
  connectionPhase phase = connectionPhase::head;
  std::size_t weight = 1;
  bool picked = false;  // out of the lists, its close posted to its strand
  bool closed = false;  // closed to make room, or gone: no longer counted
};

class connectionRegistry : public std::enable_shared_from_this<connectionRegistry> {
 public:
  // capacity: the descriptors the connections may hold in all. A terminal counts for
  // terminalWeight: its socket, its PTY, its tmux client's pidfd and error pipe.
  static constexpr std::size_t terminalWeight = 4;
  // Made with std::make_shared: its connections and the closes it posts keep it alive.
  explicit connectionRegistry(std::size_t capacity);
  ~connectionRegistry();
  connectionRegistry(const connectionRegistry&) = delete;
  connectionRegistry& operator=(const connectionRegistry&) = delete;

  // A new connection, reading its first request head; strand is where its close runs.
  connectionSlot join(asio::any_io_executor strand);

  // Before an accept: when one more connection would pass the capacity, picks connections to
  // close (idle ones a few more than needed, so that the next newcomers find room too) and
  // starts closing them on their strands. Returns how many were picked.
  std::size_t makeRoom();

  // Descriptors counted for the open connections, those already picked to close left out.
  std::size_t held() const;
  std::size_t capacity() const { return capacity_; }

 private:
  friend class connectionSlot;
  using slotList = boost::intrusive::list<connectionSlot::state, boost::intrusive::constant_time_size<false>>;

  void enter(connectionSlot::state& s, connectionPhase phase);
  void leave(connectionSlot::state& s);
  void closePicked(const std::shared_ptr<connectionSlot::state>& s);
  // Under the lock: moves idle connections out of their list until idleWeight descriptors are
  // picked, then heads until headWeight are.
  void pick(std::size_t idleWeight, std::size_t headWeight, std::vector<std::shared_ptr<connectionSlot::state>>& out);
  void post(std::vector<std::shared_ptr<connectionSlot::state>>& picked, bool episodeStarts);
  void link(connectionSlot::state& s);
  void unlink(connectionSlot::state& s);
  void noteRelief();

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  slotList idle_;  // longest idle first
  slotList head_;  // oldest head first
  std::size_t held_ = 0, picked_ = 0;
  bool shedding_ = false;  // an episode is under way: it was logged once
};

}  // namespace corvane
