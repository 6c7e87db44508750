/*
 * Checks that stored colours end up in the right style objects and that meter rows and occurrences
 * pick the style their state calls for. The first test fills the fixture's styles by building
 * TAMRColors over a temporary settings file; the other two compare returned pointers with
 * addresses inside those styles, so another style that merely looks the same does not pass.
 */
#include "host/ui/common/Dm_Styles.h"

#include "host/engine/settings/Un_Registry.h"
#include "host/ui/tests/UiTestSupport.h"

#include <QStandardItemModel>

#include <gtest/gtest.h>

using namespace ui;

namespace {

class Styles : public ::testing::Test {
protected:
    void SetUp() override { uitest::App(); }
    // Declared ahead of styles, so it is constructed first and destroyed last.
    uitest::TApp app;
    TDmStyles styles;
};

}  // namespace

TEST_F(Styles, ColourPairsReachTheirStylesAndKeepTheWeights) {
    uitest::TempDir tmp;
    engine::TRovRegIniFile reg(tmp.path / "u.ini", "\\Software\\Vantor\\1.0");
    reg.WriteInteger(kColorsKey, "ForeColor34", static_cast<std::int32_t>(clRed));
    reg.WriteInteger(kColorsKey, "BackColor35", static_cast<std::int32_t>(clYellow));
    reg.WriteInteger(kColorsKey, "ForeColor12", static_cast<std::int32_t>(clNavy));
    // Construction alone loads the stored pairs and pushes them into the styles, so the values
    // have to be written before this line.
    TAMRColors colors(&reg);
    EXPECT_EQ(styles.cxStyleReceiversRunning.textColor, QColor(Qt::red));
    EXPECT_EQ(styles.cxStyleReceiversSuspended.color, QColor(Qt::yellow));
    // Only BackColor35 was stored, so the text colour of pair 35 stays at its default, blue.
    EXPECT_EQ(styles.cxStyleReceiversSuspended.textColor, QColor(0, 0, 255));
    EXPECT_EQ(styles.cxStyleMeterWarning.textColor, QColor(0, 0, 128));
    EXPECT_EQ(styles.cxStyleMeterWarningNonReaded.textColor, QColor(0, 0, 128));
    EXPECT_FALSE(styles.cxStyleMeterWarning.bold);
    // Both warning styles take their text colour from pair 12, yet loading colours must leave the
    // bold flag that tells them apart.
    EXPECT_TRUE(styles.cxStyleMeterWarningNonReaded.bold);
    EXPECT_EQ(styles.cxStyleTasksRunning.textColor, QColor(0, 255, 0));
}

TEST_F(Styles, MeterRowStyleByActivityErrorsAndVisibility) {
    // The rows fix the precedence: inactive or hidden beats both errors, and a channel error beats
    // a meter error when both are set.
    const struct {
        bool active, chnError, stError, visible;
        TcxStyle* expected;
    } cases[] = {
        {true, false, false, true, &styles.cxStyleMetersActive},
        {false, true, true, true, &styles.cxStyleMetersInactive},
        {true, true, true, true, &styles.cxStyleMetersChnError},
        {true, false, true, true, &styles.cxStyleMetersMtrError},
        {true, false, false, false, &styles.cxStyleMetersInactive},  // hidden from this reader
        {true, true, false, false, &styles.cxStyleMetersInactive},
    };
    for (const auto& c : cases)
        EXPECT_EQ(styles.GetMeterRowStyle(c.active, c.chnError, c.stError, c.visible), c.expected);

    QStandardItemModel m(1, 4);
    m.setHorizontalHeaderLabels({"ACTIVE", "CHN_ERROR", "ST_ERROR", "RMTVISIBLE"});
    m.setData(m.index(0, 0), true);
    m.setData(m.index(0, 1), false);
    m.setData(m.index(0, 2), true);
    m.setData(m.index(0, 3), true);
    EXPECT_EQ(styles.GetMeterRowStyle(m, 0), &styles.cxStyleMetersMtrError);
    // ST_ERROR is still true here, so this shows that the hidden state wins in the model overload
    // too.
    m.setData(m.index(0, 3), false);
    EXPECT_EQ(styles.GetMeterRowStyle(m, 0), &styles.cxStyleMetersInactive);
}

TEST_F(Styles, OccurrenceStyleByOriginTypeAndReadState) {
    // Origins 0 to 4 are system, meter, channel, task and receiver; types 0 to 2 are error,
    // warning and info. Combinations without a style give null, among them a receiver error (4,
    // 0). Origin 0x81 masked with 0x7F is 1, hence the meter style.
    const struct {
        int origin, type;
        bool read;
        TcxStyle* expected;
    } cases[] = {
        {1, 1, false, &styles.cxStyleMeterWarningNonReaded},
        {1, 1, true, &styles.cxStyleMeterWarning},
        {0, 0, true, &styles.cxStyleSystemError},
        {2, 2, false, &styles.cxStyleChannelInfoNonReaded},
        {3, 1, true, &styles.cxStyleTaskWarning},
        {0x81, 0, true, &styles.cxStyleMeterError},  // only the low 7 bits count
        {4, 2, false, &styles.cxStyleReceiverInfoNonReaded},
        {4, 0, true, nullptr},
        {5, 2, true, nullptr},
        {1, 3, true, nullptr},
    };
    for (const auto& c : cases) EXPECT_EQ(GetOccurrenceStyle(c.origin, c.type, c.read), c.expected);
}
