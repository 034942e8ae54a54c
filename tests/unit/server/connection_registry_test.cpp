/*
 * Drives a connectionRegistry through scripted steps, then checks which connections makeRoom
 * closed and how many the registry still holds. fakeServer keeps one connectionSlot per name in a
 * map, and erasing an entry is how a connection leaves. The closes that makeRoom picks run only
 * when the io_context is polled, so a test can change a picked connection's phase, or remove it,
 * between the pick and the close.
 */
#include "server/connection_registry.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace corvane {

namespace {

using phase = connectionPhase;

// A step: the connection named `who` joins (at its first mention, reading a head) and enters
// `to`; "room" asks for room for one newcomer, "leave-x" takes x out, "poll" runs the closes
// posted so far.
struct step {
  std::string who;
  phase to = phase::head;
};

struct shedCase {
  const char* what;
  std::size_t capacity;
  std::vector<step> steps;
  std::string closed;  // the connections closed, in order
  std::size_t heldAfter;
};

// Connections are named by one letter; closing one records its name.
class fakeServer {
 public:
  explicit fakeServer(std::size_t capacity) : registry(std::make_shared<connectionRegistry>(capacity)) {}
  void run(const step& s) {
    if (s.who == "room") {
      registry->makeRoom();
    } else if (s.who.starts_with("leave-")) {
      slots.erase(s.who.substr(6));
    } else if (s.who.starts_with("poll")) {
      // poll leaves the io_context stopped once it runs out of work, and restart is needed or a
      // later poll would run nothing.
      io.poll();
      io.restart();
    } else {
      // try_emplace creates a slot only at a name's first mention, and fresh marks that case, so
      // join and onClose run once per name.
      auto [at, fresh] = slots.try_emplace(s.who);
      if (fresh) {
        at->second = registry->join(io.get_executor());
        at->second.onClose([this, name = s.who] { closed += name; });
      }
      // A newcomer already reads a head, so entering head at once is skipped; a later mention
      // always enters its phase, head included.
      if (!fresh || s.to != phase::head) at->second.enter(s.to);
    }
  }
  asio::io_context io;
  std::shared_ptr<connectionRegistry> registry;
  std::map<std::string, connectionSlot> slots;
  std::string closed;
};

TEST(ConnectionRegistry, ClosesLongestIdleThenOldestHeadNeverBusyOrTerminals) {
  // makeRoom closes until the count held is at most capacity minus one. Capacity 4 with three held
  // closes nothing; with four held it closes one. A terminal counts as four: a, b, c and d hold
  // 1+1+4+1=7 of 6, so two idle ones go, leaving 5. At capacity 128 three idle ones go at once,
  // but only one head. In the last case the second makeRoom still sees 3 held, because a's close
  // has not run, yet it does not pick b.
  const shedCase cases[] = {
      {"below the capacity nothing closes", 4, {{"a"}, {"b", phase::idle}, {"c", phase::busy}, {"room"}}, "", 3},
      {"at the capacity the longest idle goes", 4,
       {{"a", phase::idle}, {"b"}, {"c", phase::busy}, {"d", phase::idle}, {"room"}}, "a", 3},
      {"idle order is the order of falling idle, not of joining", 4,
       {{"a"}, {"b"}, {"c"}, {"d"}, {"b", phase::idle}, {"a", phase::idle}, {"room"}}, "b", 3},
      {"idle ones go before older heads", 3, {{"a"}, {"b"}, {"c", phase::idle}, {"room"}}, "c", 2},
      {"then the oldest heads", 3, {{"a"}, {"b", phase::busy}, {"c"}, {"room"}}, "a", 2},
      {"busy and terminals are never closed, even when no room is made", 6,
       {{"a", phase::busy}, {"b", phase::terminal}, {"c", phase::busy}, {"room"}}, "", 6},
      {"a terminal counts for its PTY and child too", 6,
       {{"a", phase::idle}, {"b", phase::idle}, {"c", phase::terminal}, {"d"}, {"room"}}, "ab", 5},
      {"a large capacity closes a batch of idle ones at once", 128,
       [] {
         std::vector<step> s;
         // Each name ends with a comma so the closed string reads as a list, like i0,i1,i2,.
         for (int i = 0; i < 64; ++i) s.push_back({"i" + std::to_string(i) + ",", phase::idle});
         for (int i = 0; i < 26; ++i) s.push_back({"b" + std::to_string(i) + ",", phase::busy});
         for (int i = 0; i < 38; ++i) s.push_back({"h" + std::to_string(i) + ","});
         s.push_back({"room"});
         return s;
       }(),
       "i0,i1,i2,", 125},
      {"but heads only as many as needed: the newest may be a real client", 128,
       [] {
         std::vector<step> s;
         for (int i = 0; i < 128; ++i) s.push_back({"h" + std::to_string(i) + ","});
         s.push_back({"room"});
         return s;
       }(),
       "h0,", 127},
      {"a picked connection that got a request first stays", 2,
       {{"a", phase::idle}, {"b", phase::idle}, {"room"}, {"a", phase::busy}, {"poll"}}, "", 2},
      {"one that went away before its close is not closed", 2,
       {{"a", phase::idle}, {"b", phase::idle}, {"room"}, {"leave-a"}, {"poll"}}, "", 1},
      {"picked ones are not picked twice", 3,
       {{"a", phase::idle}, {"b", phase::idle}, {"c", phase::idle}, {"room"}, {"room"}}, "a", 2},
  };
  for (const auto& c : cases) {
    fakeServer server(c.capacity);
    for (const auto& s : c.steps) server.run(s);
    server.io.poll();
    EXPECT_EQ(server.closed, c.closed) << c.what;
    // held is counted after the final poll, so closes that were picked but cancelled or skipped
    // still count.
    EXPECT_EQ(server.registry->held(), c.heldAfter) << c.what;
  }
}

}  // namespace

}  // namespace corvane
