// Hands a large event over to the page as the window does (app/src/event_outbox.h),
// into files, for the page in a browser without the window (bench/window_scale.js):
//   event_handover <event> <payload.json> <out-dir>
// writes <out-dir>/call.js, the script the window runs to hand the event to the
// bridge, and part-<k>.json, the text of every part as the window answers the
// bridge's event_part messages. Exit 0, or 1 with a message.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "event_outbox.h"

namespace {

bool write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out.flush());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: event_handover <event> <payload.json> <out-dir>\n");
    return 1;
  }
  std::ifstream in(argv[2], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "event_handover: cannot read %s\n", argv[2]);
    return 1;
  }
  std::string payload((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  brimvale::EventOutbox outbox;
  const brimvale::PageEvent event = outbox.post(brimvale::prepare_event(argv[1], std::move(payload)));
  const std::string dir = argv[3];
  bool ok = write_file(dir + "/call.js", brimvale::bridge_call(event));
  for (std::size_t k = 0; ok; ++k) {
    std::optional<std::string> part = outbox.take(event.id, k);
    if (!part) break;
    ok = write_file(dir + "/part-" + std::to_string(k) + ".json", *part);
  }
  if (!ok) {
    std::fprintf(stderr, "event_handover: cannot write into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
