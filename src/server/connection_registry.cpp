#include "server/connection_registry.h"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "base/log.h"

namespace corvane {

connectionSlot& connectionSlot::operator=(connectionSlot&& other) noexcept {
  if (this != &other) {
    leave();
    registry_ = std::move(other.registry_);
    state_ = std::move(other.state_);
  }
  return *this;
}

connectionSlot::~connectionSlot() { leave(); }

void connectionSlot::leave() {
  if (registry_ && state_) registry_->leave(*state_);
  registry_ = nullptr;
  state_.reset();
}

void connectionSlot::enter(connectionPhase phase) {
  if (registry_ && state_) registry_->enter(*state_, phase);
}

void connectionSlot::onClose(std::function<void()> close) {
  if (!registry_ || !state_) return;
  std::lock_guard lock(registry_->mutex_);
  state_->close = std::move(close);
}

connectionRegistry::connectionRegistry(std::size_t capacity) : capacity_(capacity) {}

connectionRegistry::~connectionRegistry() {
  idle_.clear();
  head_.clear();
}

connectionSlot connectionRegistry::join(asio::any_io_executor strand) {
  auto s = std::make_shared<connectionSlot::state>(std::move(strand));
  std::lock_guard lock(mutex_);
  held_ += s->weight;
  link(*s);
  return connectionSlot(shared_from_this(), std::move(s));
}

void connectionRegistry::link(connectionSlot::state& s) {
  if (s.phase == connectionPhase::idle) idle_.push_back(s);
  if (s.phase == connectionPhase::head) head_.push_back(s);
}

void connectionRegistry::unlink(connectionSlot::state& s) {
  if (!s.is_linked()) return;
  if (s.phase == connectionPhase::idle) idle_.erase(idle_.iterator_to(s));
  if (s.phase == connectionPhase::head) head_.erase(head_.iterator_to(s));
}

void connectionRegistry::enter(connectionSlot::state& s, connectionPhase phase) {
  std::lock_guard lock(mutex_);
  if (s.closed) return;
  if (s.picked) {
    // Picked while idle, but a request came first: it stays, and counts again.
    s.picked = false;
    picked_ -= s.weight;
  } else {
    unlink(s);
  }
  std::size_t weight = phase == connectionPhase::terminal ? terminalWeight : 1;
  held_ = held_ - s.weight + weight;
  s.weight = weight;
  s.phase = phase;
  link(s);
}

void connectionRegistry::leave(connectionSlot::state& s) {
  std::lock_guard lock(mutex_);
  s.close = nullptr;
  if (s.closed) return;
  s.closed = true;
  if (s.picked) picked_ -= s.weight;
  else unlink(s);
  held_ -= s.weight;
  noteRelief();
}

// An episode ends once the connections are well below the capacity again.
void connectionRegistry::noteRelief() {
  if (shedding_ && held_ - picked_ < capacity_ - capacity_ / 4) shedding_ = false;
}

std::size_t connectionRegistry::held() const {
  std::lock_guard lock(mutex_);
  return held_ - picked_;
}

void connectionRegistry::pick(std::size_t idleWeight, std::size_t headWeight,
                              std::vector<std::shared_ptr<connectionSlot::state>>& out) {
  std::size_t got = 0;
  auto take = [&](slotList& list, std::size_t weight) {
    while (got < weight && !list.empty()) {
      auto& s = list.front();
      list.pop_front();
      s.picked = true;
      picked_ += s.weight;
      got += s.weight;
      out.push_back(s.shared_from_this());  // its owner may go before the close runs
    }
  };
  take(idle_, idleWeight);
  take(head_, headWeight);
}

void connectionRegistry::post(std::vector<std::shared_ptr<connectionSlot::state>>& picked, bool episodeStarts) {
  if (episodeStarts)
    logf("http: open connections near the descriptor limit (room for {} descriptors): closing idle connections, longest idle first",
         capacity_);
  for (auto& s : picked) {
    auto strand = s->strand;
    asio::post(strand, [self = shared_from_this(), s = std::move(s)] { self->closePicked(s); });
  }
}

// On the connection's strand, so that it cannot be between two steps of its own.
void connectionRegistry::closePicked(const std::shared_ptr<connectionSlot::state>& s) {
  std::function<void()> close;
  {
    std::lock_guard lock(mutex_);
    if (!s->picked || s->closed) return;  // it got a request meanwhile, or it is gone
    s->picked = false;
    picked_ -= s->weight;
    if (!s->close) {
      link(*s);  // not started yet: it has not had its chance
      return;
    }
    close = std::move(s->close);
    s->closed = true;
    held_ -= s->weight;
    noteRelief();
  }
  close();
}

std::size_t connectionRegistry::makeRoom() {
  std::vector<std::shared_ptr<connectionSlot::state>> picked;
  bool episodeStarts = false;
  {
    std::lock_guard lock(mutex_);
    std::size_t now = held_ - picked_;
    if (now + 1 <= capacity_) return 0;
    // Idle ones go in batches, down to a little below the capacity, so that this is not done
    // at every accept; heads only as many as needed, since the newest may be a real client.
    std::size_t need = now + 1 - capacity_;
    pick(need + capacity_ / 64, need, picked);
    episodeStarts = !picked.empty() && !shedding_;
    if (!picked.empty()) shedding_ = true;
  }
  post(picked, episodeStarts);
  return picked.size();
}

}  // namespace corvane
