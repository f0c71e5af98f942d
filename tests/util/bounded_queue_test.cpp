/*
 * Exercises a bounded channel's two ends: what a sender is told when the queue is full or closed,
 * and what a receiver is told when items, time or senders run out. Closing the receiver ends
 * sending; the receiver sees the close only after the last sender is gone and the queue is
 * drained.
 */
#include "util/bounded_queue.h"

#include <gtest/gtest.h>

#include <thread>

namespace brivel {
namespace {

using namespace std::chrono_literals;

TEST(BoundedQueue, TrySendTellsFullFromClosed) {
  auto [tx, rx] = make_bounded_queue<int>(2);
  EXPECT_EQ(tx.try_send(1), SendResult::Sent);
  EXPECT_EQ(tx.try_send(2), SendResult::Sent);
  EXPECT_EQ(tx.try_send(3), SendResult::Full);
  auto got = rx.recv_for(10ms);
  ASSERT_EQ(got.status, RecvStatus::Item);
  EXPECT_EQ(*got.item, 1);
  EXPECT_EQ(tx.try_send(4), SendResult::Sent);
  rx.close();
  EXPECT_EQ(tx.try_send(5), SendResult::Closed);
}

TEST(BoundedQueue, ReceiverSeesTimeoutThenClosedAfterLastSender) {
  auto [tx, rx] = make_bounded_queue<int>(4);
  auto tx2 = tx;
  EXPECT_EQ(rx.recv_for(5ms).status, RecvStatus::Timeout);
  tx.try_send(7);
  tx.reset();
  // One sender is still alive: no "closed" yet.
  EXPECT_EQ(rx.recv_for(5ms).status, RecvStatus::Item);
  EXPECT_EQ(rx.recv_for(5ms).status, RecvStatus::Timeout);
  tx2.try_send(8);
  tx2.reset();
  // Queued items are delivered before the close is reported.
  auto last = rx.recv_for(5ms);
  ASSERT_EQ(last.status, RecvStatus::Item);
  EXPECT_EQ(*last.item, 8);
  EXPECT_EQ(rx.recv_for(5ms).status, RecvStatus::Closed);
}

TEST(BoundedQueue, BlockedSendWakesWhenReceiverGoes) {
  auto ch = make_bounded_queue<int>(1);
  ASSERT_EQ(ch.sender.try_send(1), SendResult::Sent);
  std::thread t([&] { EXPECT_EQ(ch.sender.send(2), SendResult::Closed); });
  // Gives the thread time to block on the full queue, so that close() has a waiter to wake.
  std::this_thread::sleep_for(20ms);
  ch.receiver.close();
  t.join();
}

TEST(BoundedQueue, ManyProducersLoseNothingThatWasSent) {
  auto [tx, rx] = make_bounded_queue<int>(8);
  std::atomic<int> sent{0};
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p)
    producers.emplace_back([tx = tx, &sent]() mutable {
      // A full queue refuses without a retry, so the total is compared with sent, not with 4000.
      for (int i = 0; i < 1000; ++i)
        if (tx.try_send(i) == SendResult::Sent) ++sent;
    });
  // This original sender would otherwise keep the channel open, and the loop would end in Timeout.
  tx.reset();
  int received = 0;
  while (true) {
    auto r = rx.recv_for(1s);
    if (r.status != RecvStatus::Item) {
      EXPECT_EQ(r.status, RecvStatus::Closed);
      break;
    }
    ++received;
  }
  for (auto& t : producers) t.join();
  EXPECT_EQ(received, sent.load());
}

}  // namespace
}  // namespace brivel
