/*
 * Carries scan events to the page. prepare_event splits large payloads on the job's thread. post,
 * on the window's thread, builds the bridge call's parts and stores split parts under a new
 * number. take then hands each part out once.
 */
#include "event_outbox.h"

#include <utility>

#include "brimvale/base/json_writer.h"

namespace brimvale {

OutgoingEvent prepare_event(std::string_view event, std::string payload_json, std::size_t part_bytes) {
  OutgoingEvent out{std::string(event), {}, {}};
  // A payload of exactly part_bytes stays whole. If split_payload yields no parts, the payload is
  // kept whole too.
  if (payload_json.size() > part_bytes) out.split = split_payload(payload_json, part_bytes);
  if (out.split.parts.empty()) out.payload = std::move(payload_json);
  return out;
}

std::string bridge_call(const PageEvent& e) {
  if (e.id == 0) return "window.__brimvale && window.__brimvale.__dispatch(" + e.name + ',' + e.payload + ");";
  // The head is small: it comes with the announcement.
  return "window.__brimvale && window.__brimvale.__dispatchParts(" + e.name + ',' + e.payload + ',' +
         std::to_string(e.id) + ',' + e.paths + ");";
}

PageEvent EventOutbox::post(OutgoingEvent e) {
  PageEvent page;
  append_json_string(page.name, e.event);
  if (e.split.parts.empty()) {
    page.payload = std::move(e.payload);
    return page;
  }
  // Numbers start at 1, because 0 marks a whole event in bridge_call.
  const unsigned id = next_id_++;
  while (!events_.empty() && events_.begin()->first + kKeptEvents <= id) events_.erase(events_.begin());
  Kept& kept = events_[id];
  kept.parts.reserve(e.split.parts.size());
  // One inner array of path strings per part, in part order, so index k here is the k that take
  // expects.
  page.paths += '[';  // empty until here
  for (PayloadPart& part : e.split.parts) {
    if (page.paths.size() > 1) page.paths += ',';
    page.paths += '[';
    for (std::size_t i = 0; i < part.path.size(); ++i) {
      if (i > 0) page.paths += ',';
      append_json_string(page.paths, part.path[i]);
    }
    page.paths += ']';
    kept.parts.push_back(std::move(part.items));
  }
  page.paths += ']';
  page.payload = std::move(e.split.head);
  page.id = id;
  return page;
}

std::optional<std::string> EventOutbox::take(unsigned id, std::size_t k) {
  auto it = events_.find(id);
  if (it == events_.end() || k >= it->second.parts.size()) return std::nullopt;
  Kept& kept = it->second;
  // A part that was handed out is left empty, so asking for it again returns nothing.
  if (kept.parts[k].empty()) return std::nullopt;
  std::optional<std::string> text(std::move(kept.parts[k]));
  kept.parts[k].clear();
  // Once every part has been taken, the event is forgotten.
  if (++kept.taken == kept.parts.size()) events_.erase(it);
  return text;
}

}  // namespace brimvale
