// ZQ_8x_Dly_Bank when its delay lines cannot be had: the address space is limited while the bank
// asks for its largest lines (eight of 16 MiB above 192000 Hz).
#include <sys/resource.h>

#include <cstdio>

#include "delay_bank_test.h"

namespace {

using namespace delaybank;
using zqhost::Instance;

// Limits the address space to what is mapped now plus a margin, for the life of the object.
class AddressSpaceLimit {
 public:
  explicit AddressSpaceLimit(unsigned long margin_bytes) {
    getrlimit(RLIMIT_AS, &saved_);
    unsigned long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
      std::fclose(f);
    }
    rlimit limit = saved_;
    limit.rlim_cur = static_cast<rlim_t>(pages) * 4096u + margin_bytes;
    ok_ = pages != 0 && setrlimit(RLIMIT_AS, &limit) == 0;
  }
  ~AddressSpaceLimit() { setrlimit(RLIMIT_AS, &saved_); }
  bool ok() const { return ok_; }

 private:
  rlimit saved_;
  bool ok_ = false;
};

class DelayBankMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    lib_ = zqtest::LoadDeliverable("ZQ_8x_Dly_Bank");
    zqhost::InstanceOptions o;
    o.panel = false;
    o.sampleRate = 200000.0f;
    m_ = std::make_unique<Instance>(*lib_, o);
    m_->MarkConnected(kOut3);  // eight outputs
    m_->SetInt(kLevelComp, 0, false);
    m_->Startup();
    m_->RunBlock();
    m_->ClearRecords();
  }

  void ExpectSilentAndSleeping(const char* when) {
    for (int32_t k = 0; k < kLines; ++k) m_->FillBuffer(kOut1 + k, 3.0f);
    m_->NewBuffer();
    m_->SetSample(kAudioIn, 0, 1.0f);
    m_->Process(1024);
    for (int32_t k = 0; k < kLines; ++k)
      for (int32_t i = 0; i < 1024; ++i)
        ASSERT_EQ(m_->Sample(kOut1 + k, i), 0.0f) << when << " Out" << k + 1 << " " << i;
    m_->RunBlock();
    EXPECT_FALSE(m_->sleepClocks.empty()) << when;
    for (const auto& s : m_->statuses) EXPECT_NE(s.status, PIN_STREAMING) << when << " pin " << s.pin;
  }

  void ExpectWorking(const char* when) {
    m_->NewBuffer();
    m_->SetSample(kAudioIn, 0, 1.0f);
    m_->Process(1024);
    m_->SetSample(kAudioIn, 0, 0.0f);
    EXPECT_NEAR(m_->Sample(kOut1, 409), 1.0f, 1e-6) << when;
    EXPECT_NEAR(m_->Sample(kOut1 + 7, 641), 1.0f, 1e-6) << when;
  }

  std::unique_ptr<zqhost::Library> lib_;
  std::unique_ptr<Instance> m_;
};

TEST_F(DelayBankMemory, LinesThatCannotBeAllocatedLeaveTheBankSilent) {
  m_->SetInt(kMaxDelay, 0);  // 4194304 samples per line at 200000 Hz
  {
    AddressSpaceLimit limit(48u << 20);
    ASSERT_TRUE(limit.ok());
    m_->SetInt(kActive, 1);
    m_->RunBlock();
  }
  ExpectSilentAndSleeping("after a failed activation");

  // A smaller line length while active brings the bank back, announced as streaming.
  m_->ClearRecords();
  m_->SetInt(kMaxDelay, 6);
  m_->RunBlock();
  ASSERT_FALSE(m_->StatusesOf(kOut1).empty());
  EXPECT_EQ(m_->StatusesOf(kOut1).back().status, PIN_STREAMING);
  ExpectWorking("after a smaller Max Delay");
}

TEST_F(DelayBankMemory, ALargerLineLengthThatFailsSilencesAWorkingBank) {
  m_->SetInt(kActive, 1);
  m_->RunBlock();
  ExpectWorking("at first");
  m_->ClearRecords();
  {
    AddressSpaceLimit limit(48u << 20);
    ASSERT_TRUE(limit.ok());
    m_->SetInt(kMaxDelay, 0);
    m_->RunBlock();
  }
  ExpectSilentAndSleeping("after the failed change");
  ASSERT_FALSE(m_->StatusesOf(kOut1).empty());
  EXPECT_EQ(m_->StatusesOf(kOut1).front().status, PIN_ONE_CHANGE);

  // Off and on again with the memory back: the lines are made.
  m_->SetInt(kActive, 0);
  m_->RunBlock();
  m_->SetInt(kActive, 1);
  m_->RunBlock();
  ExpectWorking("after the memory came back");
}

}  // namespace
