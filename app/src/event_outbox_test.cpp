#include "event_outbox.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace brimvale {
namespace {

// A payload whose "certs" array splits into `parts` parts of 8 bytes or less.
std::string payload_in_parts(int parts) {
  std::string certs;
  for (int i = 0; i < parts; ++i) certs += std::string(i ? "," : "") + "[" + std::to_string(100000 + i) + "]";
  return R"({"result":{"certs":[)" + certs + R"(]}})";
}

PageEvent post_large(EventOutbox& outbox, int parts) {
  return outbox.post(prepare_event("scan-done", payload_in_parts(parts), 10));
}

TEST(EventOutbox, SendsASmallEventWholeAndKeepsNothing) {
  EventOutbox outbox;
  const std::string payload = payload_in_parts(3);
  PageEvent e = outbox.post(prepare_event("scan-\"done\"", payload));
  EXPECT_EQ(e.id, 0u);
  EXPECT_EQ(bridge_call(e),
            "window.__brimvale && window.__brimvale.__dispatch(\"scan-\\\"done\\\"\"," + payload + ");");
  EXPECT_FALSE(outbox.take(0, 0));
  EXPECT_FALSE(outbox.take(1, 0));
}

TEST(EventOutbox, AnnouncesALargeEventAndHandsEachPartOutOnce) {
  EventOutbox outbox;
  PageEvent e = post_large(outbox, 3);
  EXPECT_EQ(e.id, 1u);
  EXPECT_EQ(bridge_call(e),
            "window.__brimvale && window.__brimvale.__dispatchParts(\"scan-done\",{\"result\":{\"certs\":[]}},1,"
            "[[\"result\",\"certs\"],[\"result\",\"certs\"],[\"result\",\"certs\"]]);");
  // Taken in any order, each once; a part beyond the last is unknown.
  EXPECT_EQ(outbox.take(1, 1), std::optional<std::string>("[[100001]]"));
  EXPECT_FALSE(outbox.take(1, 1));
  EXPECT_FALSE(outbox.take(1, 3));
  EXPECT_FALSE(outbox.take(2, 0));
  EXPECT_EQ(outbox.take(1, 0), std::optional<std::string>("[[100000]]"));
  EXPECT_EQ(outbox.take(1, 2), std::optional<std::string>("[[100002]]"));
  // Every part taken: the event is gone, and its number is not given again.
  EXPECT_FALSE(outbox.take(1, 0));
  EXPECT_EQ(post_large(outbox, 2).id, 2u);
}

TEST(EventOutbox, KeepsTheLastFewEventsOfAPageThatNeverTakesItsParts) {
  EventOutbox outbox;
  for (unsigned n = 1; n <= EventOutbox::kKeptEvents + 2; ++n) EXPECT_EQ(post_large(outbox, 2).id, n);
  EXPECT_FALSE(outbox.take(1, 0));
  EXPECT_FALSE(outbox.take(2, 0));
  for (unsigned n = 3; n <= EventOutbox::kKeptEvents + 2; ++n) {
    EXPECT_EQ(outbox.take(n, 1), std::optional<std::string>("[[100001]]")) << n;
  }
}

TEST(EventOutbox, ForgetsEveryPartWhenANewDocumentLoads) {
  EventOutbox outbox;
  post_large(outbox, 2);
  post_large(outbox, 2);
  outbox.clear();
  EXPECT_FALSE(outbox.take(1, 0));
  EXPECT_FALSE(outbox.take(2, 1));
  // The new document's events get new numbers: a late request of the old
  // document never takes one of their parts.
  EXPECT_EQ(post_large(outbox, 2).id, 3u);
  EXPECT_FALSE(outbox.take(1, 0));
  EXPECT_EQ(outbox.take(3, 0), std::optional<std::string>("[[100000]]"));
}

}  // namespace
}  // namespace brimvale
