// Upload of the staged acknowledgements and orders to the queues of the
// test broker: what reaches the queues, what stays on disk, the counts and
// the statistics message.

#include "client/HL7Processing.h"
#include "common/Configuration.h"
#include "tests/client_broker/ClientQueues.h"
#include "tests/platform/fs/FileHolder.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using kv::test::CFileHolder;

// Both folder paths end in a backslash, so a file name is appended directly, and the console and
// log lines expected below are built on these same paths.
const std::string kAck = "c:\\xav\\xfer\\ack\\";
const std::string kOrders = "c:\\xav\\xfer\\orders\\";
// The site code set as the plain queue; the statistics message is expected to carry it.
const std::string kSite = "Vel0042";

// Returns all that f printed to standard output, so a test can compare the console text of one
// call exactly.
std::string Console(const std::function<void()>& f) {
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

class HL7ProcessingBrokerTest : public kv::test::ClientQueues {
protected:
    // When the base fixture skipped the test or failed fatally, no folder or queue is set up.
    // Otherwise three fresh queues are made and the configuration singleton is read and then
    // pointed at them, so every CHL7Processing built later uses these queues.
    void SetUp() override {
        ClientQueues::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        makeFolder("c:\\xav\\xfer\\ack");
        makeFolder("c:\\xav\\xfer\\orders");
        ackQueue = queue();
        ordersQueue = queue();
        cmdQueue = queue();
        CConfiguration& config = *CConfiguration::GetInstance();
        config.read();
        config.setPlainQueue(kSite);
        config.setHL7AckQueue(ackQueue);
        config.setHL7OrmQueue(ordersQueue);
        config.setCmdQueue(cmdQueue);
    }

    // A queue name that no queue has: every put to it fails.
    std::string missingQueue() { return queue().substr(0, 40) + ".none"; }

    std::string ackQueue, ordersQueue, cmdQueue;
};

// Two acknowledgements with content, one empty and one with another extension. The expected return
// of 1 is the empty c.ack, which prints ERROR but is still deleted. d.txt is left alone because
// only .ack files are picked up.
TEST_F(HL7ProcessingBrokerTest, AcknowledgementsAreUploadedCountedAndDeleted) {
    writeFile(kAck + "a.ack", "MSH|a\rMSA|AA|1\r");
    writeFile(kAck + "b.ack", "MSH|b\rMSA|AA|2\r");
    writeFile(kAck + "c.ack", "");
    writeFile(kAck + "d.txt", "not an acknowledgement");

    CHL7Processing hl7;
    int failed = -1;
    const std::string console = Console([&] { failed = hl7.UploadAcksToServer(); });

    EXPECT_EQ(failed, 1);
    EXPECT_EQ(hl7.getUploadedCount(), 2);
    EXPECT_EQ(takeAll(ackQueue),
              (std::vector<std::string>{"MSH|a\rMSA|AA|1\r", "MSH|b\rMSA|AA|2\r"}));
    for (const char* f : {"a.ack", "b.ack", "c.ack"})
        EXPECT_FALSE(exists(kAck + f)) << f;
    EXPECT_TRUE(exists(kAck + "d.txt"));
    EXPECT_EQ(console, "Checking for HL7 ACKs to upload\n"
                       "Uploading ACK [a.ack] - Successfull\n"
                       "Uploading ACK [b.ack] - Successfull\n"
                       "Uploading ACK [c.ack] - ERROR!\n");

    // Exactly one statistics message is expected, with the site and the count of 2 successful
    // uploads.
    const auto stats = takeAll(cmdQueue);
    ASSERT_EQ(stats.size(), 1u);
    EXPECT_NE(stats[0].find("<HL7AckUploads site=\"Vel0042\" count=\"2\" />"), std::string::npos)
        << stats[0];
    for (const char* line : {"UploadAcksToServer()", "Found HL7 Ack File [a.ack]",
                             "HL7 ACKs (Uploaded  Ok) [2]", "HL7 ACKs (Failed Upload)[1]"})
        EXPECT_TRUE(logHas(line)) << line;
}

// Three ways to end up with no statistics message: nothing staged, only a failure (0 uploaded), or
// an empty command-queue setting. All cases share one fixture, so each case sets the command queue
// again and drains the ack queue before the next.
TEST_F(HL7ProcessingBrokerTest, NoStatisticsWithoutAnUploadOrWithoutACommandQueue) {
    struct Case {
        const char* name;
        const char* contents; // null: no file at all
        bool cmdQueueSet;
        const char* console;
    } cases[] = {
        {"nothing staged", nullptr, true,
         "Checking for HL7 ACKs to upload\nNo HL7 Acknowledgements to send\n"},
        {"only an empty file", "", true,
         "Checking for HL7 ACKs to upload\nUploading ACK [e.ack] - ERROR!\n"},
        {"no command queue", "MSA", false,
         "Checking for HL7 ACKs to upload\nUploading ACK [e.ack] - Successfull\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CConfiguration::GetInstance()->setCmdQueue(c.cmdQueueSet ? cmdQueue : "");
        if (c.contents)
            writeFile(kAck + "e.ack", c.contents);
        CHL7Processing hl7;
        EXPECT_EQ(Console([&] { hl7.UploadAcksToServer(); }), c.console);
        // e.ack is gone after every case, the empty one included, so the next case starts clean.
        EXPECT_FALSE(exists(kAck + "e.ack"));
        takeAll(ackQueue);
    }
    // Checked once at the end, so this covers all three cases together.
    EXPECT_TRUE(takeAll(cmdQueue).empty());
}

// Both queues are renamed to names that have no queue, so every put fails. The expected failure
// counts are 2 for the acknowledgements and 3 for the orders.
TEST_F(HL7ProcessingBrokerTest, AFileWhosePutFailsIsKeptForTheNextRun) {
    CConfiguration& config = *CConfiguration::GetInstance();
    config.setHL7AckQueue(missingQueue());
    config.setHL7OrmQueue(missingQueue());
    writeFile(kAck + "a.ack", "MSA|AA|1\r");
    writeFile(kAck + "z.ack", "");
    writeFile(kOrders + "a.orm", "ORC|NW|1\r");
    {
        CHL7Processing hl7;
        Console([&] {
            EXPECT_EQ(hl7.UploadAcksToServer(), 2);
            EXPECT_EQ(hl7.UploadOrdersToServer(), 3);
        });
        EXPECT_EQ(hl7.getUploadedCount(), 0);
    }
    EXPECT_EQ(readFile(kAck + "a.ack"), "MSA|AA|1\r");
    // The empty file is deleted even though it counts as a failure.
    EXPECT_FALSE(exists(kAck + "z.ack")) << "an empty file carries nothing to keep";
    EXPECT_EQ(readFile(kOrders + "a.orm"), "ORC|NW|1\r");
    EXPECT_TRUE(
        errorLogged("ERROR - Upload failed, [c:\\xav\\xfer\\ack\\a.ack] kept for the next run"));
    EXPECT_TRUE(takeAll(cmdQueue).empty());

    // The next run, with the queues back, sends them.
    config.setHL7AckQueue(ackQueue);
    config.setHL7OrmQueue(ordersQueue);
    // A new object for the second run, with the real queues restored, so its counts start again
    // from zero.
    CHL7Processing hl7;
    Console([&] {
        EXPECT_EQ(hl7.UploadAcksToServer(), 0);
        EXPECT_EQ(hl7.UploadOrdersToServer(), 0);
    });
    EXPECT_EQ(takeAll(ackQueue), std::vector<std::string>{"MSA|AA|1\r"});
    EXPECT_EQ(takeAll(ordersQueue), std::vector<std::string>{"ORC|NW|1\r"});
    EXPECT_FALSE(exists(kAck + "a.ack"));
    EXPECT_FALSE(exists(kOrders + "a.orm"));
}

// Only .orm files in the orders folder are sent, so c.ack stays. Order lines print the full path
// and no statistics message is sent.
TEST_F(HL7ProcessingBrokerTest, OrdersAreUploadedAndDeletedWithoutStatistics) {
    writeFile(kOrders + "a.orm", "ORC|NW|a\r");
    writeFile(kOrders + "b.orm", "ORC|NW|b\r");
    writeFile(kOrders + "c.ack", "stays");
    CHL7Processing hl7;
    int failed = -1;
    const std::string console = Console([&] { failed = hl7.UploadOrdersToServer(); });
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(hl7.getUploadedCount(), 2);
    EXPECT_EQ(takeAll(ordersQueue), (std::vector<std::string>{"ORC|NW|a\r", "ORC|NW|b\r"}));
    EXPECT_FALSE(exists(kOrders + "a.orm"));
    EXPECT_FALSE(exists(kOrders + "b.orm"));
    EXPECT_TRUE(exists(kOrders + "c.ack"));
    EXPECT_EQ(console, "Uploading Order [c:\\xav\\xfer\\orders\\a.orm] - Successfull\n"
                       "Uploading Order [c:\\xav\\xfer\\orders\\b.orm] - Successfull\n");
    EXPECT_TRUE(takeAll(cmdQueue).empty());
    EXPECT_TRUE(logHas("Found ORM File [a.orm]"));
    EXPECT_TRUE(logHas("Found ORM File [b.orm]"));

    // A second call on the same object finds the folder empty and prints only this line.
    EXPECT_EQ(Console([&] { hl7.UploadOrdersToServer(); }), "No HL7 Orders to send\n");
}

// a and b are held open for writing, the first 4 bytes of c are locked, and d is free. Only d is
// sent, yet the return value is 0, so skipped files are not counted as failures.
TEST_F(HL7ProcessingBrokerTest, OrdersStillHeldByAnotherProcessWaitForTheNextRun) {
    using Hold = CFileHolder::Hold;
    // First file and later files log differently.
    writeFile(kOrders + "a.orm", "ORC|NW|a\r"); // held open for writing
    writeFile(kOrders + "b.orm", "ORC|NW|b\r"); // held open for writing
    writeFile(kOrders + "c.orm", "ORC|NW|c\r"); // its contents locked
    writeFile(kOrders + "d.orm", "ORC|NW|d\r"); // free
    CFileHolder a, b, c;
    ASSERT_TRUE(a.Start(host(kOrders + "a.orm"), Hold::Writing));
    ASSERT_TRUE(b.Start(host(kOrders + "b.orm"), Hold::Writing));
    ASSERT_TRUE(c.Start(host(kOrders + "c.orm"), Hold::RangeLock, 0, 4));

    CHL7Processing hl7;
    const std::string console = Console([&] { EXPECT_EQ(hl7.UploadOrdersToServer(), 0); });
    EXPECT_EQ(console, "Uploading Order [c:\\xav\\xfer\\orders\\d.orm] - Successfull\n");
    EXPECT_EQ(takeAll(ordersQueue), std::vector<std::string>{"ORC|NW|d\r"});
    for (const char* f : {"a.orm", "b.orm", "c.orm"})
        EXPECT_TRUE(exists(kOrders + f)) << f;
    EXPECT_TRUE(logHas("Found ORM File [a.orm]"));
    // Only the first file found is logged by name and with its path. The later held files give the
    // two lines below without a path.
    EXPECT_TRUE(logHas("File locked [c:\\xav\\xfer\\orders\\a.orm]"));
    EXPECT_TRUE(logHas("CreateFile handle failure!"));
    EXPECT_TRUE(logHas("File locking failure"));
    EXPECT_FALSE(logHas("Found ORM File [b.orm]"));
    EXPECT_FALSE(logHas("Found ORM File [c.orm]"));

    // A lock on the first file found is logged with its path.
    b.Stop();
    c.Stop();
    a.Stop();
    // With a alone held, b and c go in name order, and a, as the first file found, is logged with
    // its path.
    ASSERT_TRUE(a.Start(host(kOrders + "a.orm"), Hold::PosixLock, 0, 0));
    Console([&] { hl7.UploadOrdersToServer(); });
    EXPECT_TRUE(logHas("File locking failure [c:\\xav\\xfer\\orders\\a.orm]"));
    EXPECT_EQ(takeAll(ordersQueue), (std::vector<std::string>{"ORC|NW|b\r", "ORC|NW|c\r"}));

    // Once a is released, the next run sends it and deletes it.
    a.Stop();
    Console([&] { hl7.UploadOrdersToServer(); });
    EXPECT_EQ(takeAll(ordersQueue), std::vector<std::string>{"ORC|NW|a\r"});
    EXPECT_FALSE(exists(kOrders + "a.orm"));
}

} // namespace
