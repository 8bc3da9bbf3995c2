// How events from scan jobs reach the page, the same for every window host.
// A small event goes to the page's bridge whole, in one call. A large one (a
// scan-done of many thousand certificates) is cut into parts (event_parts.h):
// the bridge gets its head and the paths of its parts, then asks for the parts
// one message at a time; the outbox keeps them until then. Nothing here knows
// the window toolkit: the host runs the call and answers the part requests.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "event_parts.h"

namespace brimvale {

// An event on its way from a scan job's thread to the window's.
struct OutgoingEvent {
  std::string event;
  std::string payload;  // whole, or empty when split
  SplitPayload split;
};

// On the job's thread: cuts a payload longer than part_bytes into parts, so
// that the window's thread only hands them over.
OutgoingEvent prepare_event(std::string_view event, std::string payload_json, std::size_t part_bytes = kEventPartBytes);

// An event as the bridge takes it: __dispatch(name, payload) when whole,
// __dispatchParts(name, head, id, paths) when in parts.
struct PageEvent {
  std::string name;     // the event's name as JSON text
  std::string payload;  // JSON text: the whole payload, or the head of one in parts
  unsigned id = 0;      // the number of an event in parts; 0 when whole
  std::string paths;    // JSON text: the path of every part, in order; empty when whole
};

// The script that hands the event to the bridge of a page.
std::string bridge_call(const PageEvent& e);

// The parts of large events still to be taken by the page, each handed out
// once. Used on the window's thread only.
class EventOutbox {
 public:
  // A page that never takes its parts (a broken one) holds no more than the
  // parts of this many events: the oldest go first.
  static constexpr unsigned kKeptEvents = 4;

  // Keeps the parts of a split event under a new number.
  PageEvent post(OutgoingEvent e);

  // Part k of event id, once; nothing when unknown or already taken. An event
  // is forgotten when its last part is taken.
  std::optional<std::string> take(unsigned id, std::size_t k);

  // A new document never asks for the parts of events sent to the old one.
  // Numbers are not used again.
  void clear() { events_.clear(); }

 private:
  struct Kept {
    std::vector<std::string> parts;
    std::size_t taken = 0;
  };
  std::map<unsigned, Kept> events_;
  unsigned next_id_ = 1;
};

}  // namespace brimvale
