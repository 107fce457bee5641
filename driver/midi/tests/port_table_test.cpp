// The port table keeps opening order across closes; header queues stay proper lists.
#include "driver/midi/port_table.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using marlmidi::PortInstance;
using marlmidi::PortTable;

std::vector<PortInstance*> Entries(const PortTable& table) {
    std::vector<PortInstance*> entries;
    for (std::size_t i = 0; i < table.Count(); ++i) entries.push_back(table.At(i));
    return entries;
}

TEST(PortTableTest, ClosingKeepsTheOrderOfTheRest) {
    PortInstance p[4];
    PortTable table;
    for (PortInstance& instance : p) ASSERT_TRUE(table.Append(&instance));
    EXPECT_TRUE(table.Remove(&p[1]));
    EXPECT_EQ(Entries(table), (std::vector<PortInstance*>{&p[0], &p[2], &p[3]}));
    EXPECT_FALSE(table.Remove(&p[1]));
    EXPECT_TRUE(table.Remove(&p[3]));
    EXPECT_TRUE(table.Append(&p[1]));
    EXPECT_EQ(Entries(table), (std::vector<PortInstance*>{&p[0], &p[2], &p[1]}));
}

TEST(PortTableTest, HoldsAHundred) {
    std::vector<PortInstance> p(marlmidi::kMaxPortInstances + 1);
    PortTable table;
    for (std::size_t i = 0; i < marlmidi::kMaxPortInstances; ++i) ASSERT_TRUE(table.Append(&p[i]));
    EXPECT_TRUE(table.Full());
    EXPECT_FALSE(table.Append(&p.back()));
    EXPECT_FALSE(table.Contains(&p.back()));
    EXPECT_TRUE(table.Remove(&p[50]));
    EXPECT_TRUE(table.Append(&p.back()));
    EXPECT_EQ(table.At(marlmidi::kMaxPortInstances - 1), &p.back());
}

std::vector<MIDIHDR*> Queue(const PortInstance& instance) {
    std::vector<MIDIHDR*> headers;
    for (MIDIHDR* h = instance.queue; h && headers.size() < 10; h = h->lpNext) headers.push_back(h);
    return headers;
}

TEST(PortTableTest, QueueTakesHeadersBackAtTheTail) {
    PortInstance instance;
    MIDIHDR h[3]{};
    h[2].lpNext = &h[0];  // a stale link from the client is cleared when it is queued
    for (MIDIHDR& header : h) marlmidi::QueueAppend(instance, &header);
    EXPECT_EQ(Queue(instance), (std::vector<MIDIHDR*>{&h[0], &h[1], &h[2]}));

    // Handed back and queued again without a new prepare: at the tail, and the list ends.
    EXPECT_EQ(marlmidi::QueuePop(instance), &h[0]);
    EXPECT_EQ(h[0].lpNext, nullptr);
    marlmidi::QueueAppend(instance, &h[0]);
    EXPECT_EQ(Queue(instance), (std::vector<MIDIHDR*>{&h[1], &h[2], &h[0]}));

    EXPECT_TRUE(marlmidi::QueueRemove(instance, &h[2]));
    EXPECT_FALSE(marlmidi::QueueContains(instance, &h[2]));
    EXPECT_FALSE(marlmidi::QueueRemove(instance, &h[2]));
    EXPECT_EQ(Queue(instance), (std::vector<MIDIHDR*>{&h[1], &h[0]}));
    EXPECT_TRUE(marlmidi::QueueContains(instance, &h[0]));  // the last one is compared too
}

}  // namespace
