// The meter scanning wizard's data module on a real database: site fields
// that name anything but a site column, a readout without a metering point,
// the SITE stamps.
#include "host/wizards/scan/Dm_MtrCnfWzr.h"

#include <gtest/gtest.h>

#include <set>

#include "framework/Un_MrapiErrors.h"
#include "framework/Un_MrapiStrings.h"
#include "host/engine/tests/harness/Un_EngineHarness.h"
#include "host/ui/tests/UiTestSupport.h"

using namespace wizards;

namespace {

// Each test gets its own folder, database and channel. The harness is dropped in TearDown, and tmp
// is declared before it, so the folder outlives everything that works inside it.
struct DmScan : ::testing::Test {
    uitest::TempDir tmp;
    std::unique_ptr<engine::TEngineHarness> h;
    std::int64_t channel = 0;
    void SetUp() override {
        h = std::make_unique<engine::TEngineHarness>(tmp.path, VTR_TEST_BIN_DIR);
        channel = h->AddChannel("C", 2, "Sim", engine::SimChannelSetup(0));
    }
    void TearDown() override { h.reset(); }

    // The id is woven into the customer and summary texts, so stored columns can be traced to one
    // meter: "10000000" gives "C10000000" and "Summary 10000000". The setup and its description
    // are parallel triples, here for the parameters 1 and 2.
    static TFoundMeter Meter(const std::string& id, const std::string& site) {
        TFoundMeter m;
        m.meterSetup = "0,1,1,0,2,1";
        m.meterSetupDescription = "0,1,Version,0,2,Meter type";
        m.meterType = 1;
        m.meterId = id;
        m.customerId = "C" + id;
        m.summary = "Summary " + id;
        m.siteFields = site;
        return m;
    }
};

}  // namespace

// The site text is a list of name,value pairs. Names are matched without regard to case, values
// may be quoted, and an empty list is fine. A name without a value, an unknown name, a column the
// wizard fills itself or a name carrying SQL must refuse the whole meter.
TEST_F(DmScan, SiteFieldsReachOnlyTheSiteColumnsAndAFailureLeavesNothing) {
    struct TCase {
        const char* site;
        bool ok;
    } cases[] = {
        {"STREET,Main,CSTNAM,Smith", true},
        {"street,\"Lower case\"", true},
        {"", true},
        {"SITE,Taken", false},
        {"ID_MST,5", false},
        {"RE_MTR,1", false},
        {"STREET", false},
        {"SITELOCATION,x", false},
        {"\"STREET\"\"=1; DROP TABLE AMRMST; --\",x", false},
        {"\"STREET) VALUES (1); --\",x", false},
    };
    TDmMtrCnfWzr dm(tmp.path);
    int added = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.site);
        // Accepted meters get 10000000 to 10000002. A refused one is moved up by 500, to 10000503,
        // so it cannot be turned down merely as a duplicate of a stored meter.
        const std::string id = std::to_string(10000000 + added + (c.ok ? 0 : 500));
        if (c.ok) {
            const std::int64_t point = dm.AddMeter(static_cast<std::int32_t>(channel), Meter(id, c.site));
            ++added;
            // Joining through the link table proves that the returned number is the key of the
            // site this very meter hangs on.
            EXPECT_EQ(h->Count("SELECT COUNT(*) FROM AMRMTR m JOIN AMRMSTMTP l ON l.ID_MSTMTP=m.ID_MSTMTP "
                               "WHERE l.ID_MST=" + std::to_string(point) + " AND m.RE_MTR='" + id + "'"),
                      1);
            EXPECT_EQ(h->Count("SELECT COUNT(*) FROM AMRMSTCNF WHERE ID_MST=" + std::to_string(point)), 2);
        } else {
            try {
                dm.AddMeter(static_cast<std::int32_t>(channel), Meter(id, c.site));
                ADD_FAILURE() << "accepted";
            } catch (const mrapi::EMrapiError& e) {
                // The message is the same whatever was wrong with the fields, so the offending
                // name is not repeated in it.
                EXPECT_STREQ(e.what(), "Driver scan failure.");
            }
        }
        // The totals are checked after refused cases too: a site, meter or configuration row left
        // behind by a failed attempt would push them past the number accepted.
        EXPECT_EQ(h->Count("SELECT COUNT(*) FROM AMRMST"), added);
        EXPECT_EQ(h->Count("SELECT COUNT(*) FROM AMRMTR"), added);
        EXPECT_EQ(h->Count("SELECT COUNT(*) FROM AMRMSTCNF"), 2 * added);
    }
    EXPECT_EQ(h->Count("SELECT COUNT(*) FROM AMRMST WHERE STREET='Main' AND CSTNAM='Smith' AND SITEMTR='10000000' "
                       "AND RE_CST='C10000000' AND SITECST='C10000000' AND MTR_INFO='Summary 10000000' AND ACTIVE=1 "
                       "AND RMTVISIBLE=1 AND ID_CHN=" + std::to_string(channel)),
              1);
    EXPECT_EQ(h->Count("SELECT COUNT(*) FROM AMRMST WHERE STREET='Lower case'"), 1);
    // The distinct count reaches the number of sites only if each one has its own stamp of 15
    // characters.
    EXPECT_EQ(h->Count("SELECT COUNT(DISTINCT SITE) FROM AMRMST WHERE LENGTH(SITE)=15"), added);
    const auto found = dm.FindMeter("10000000");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->second, channel);
    EXPECT_FALSE(dm.FindMeter("10000500"));
}

TEST_F(DmScan, AReadoutOfAnUnknownMeterStoresNothingAndSaysSo) {
    TDmMtrCnfWzr dm(tmp.path);
    auto readout = std::make_unique<TMrapiMeterReadout>();
    *readout = TMrapiMeterReadout{};
    // The fixture database holds no meter at all, so this id has no metering point to attach the
    // readout to.
    mrapi::WriteShortString(readout->meterId, "55555555");
    readout->readingTime = 46000.25;
    readout->channelEventState = 2;
    std::vector<std::string> lines;
    EXPECT_FALSE(dm.StoreReadout(*readout, nullptr, 0, 0,
                                 [&](const std::string& l, std::uint32_t, bool) { lines.push_back(l); }));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("55555555"), std::string::npos);
    EXPECT_EQ(h->Count("SELECT COUNT(*) FROM AMRRDH"), 0);
    EXPECT_EQ(h->Count("SELECT COUNT(*) FROM AMREVN"), 0);
}

TEST(SiteStamp, FifteenDigitsAndNeverTheSameTwice) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string s = NextSiteStamp();
        ASSERT_EQ(s.size(), 15u);
        EXPECT_EQ(s.find_first_not_of("0123456789"), std::string::npos);
        // insert reports false for a value already in the set, so one repeat among the 200 stamps
        // taken in a row fails the test.
        EXPECT_TRUE(seen.insert(s).second) << s;
    }
}
