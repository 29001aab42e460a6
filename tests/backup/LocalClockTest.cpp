// The clock that logging converts file dates with must give exactly what
// Qt's local time gives, in zones with summer time, half-hour shifts and a
// skipped day, around their transitions as well as away from them.
#include "LocalClock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

using namespace qb;

namespace {

// Runs the test body in another local zone, and puts the old one back.
class ZoneScope {
public:
    explicit ZoneScope(const char *Zone) {
        if (const char *Old = std::getenv("TZ")) Old_ = Old, HadOld_ = true;
        setenv("TZ", Zone, 1);
        tzset();
    }
    ~ZoneScope() {
        if (HadOld_)
            setenv("TZ", Old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string Old_;
    bool HadOld_ = false;
};

struct TZoneCase {
    const char *Zone;
    QDate Around; // a day with a transition, or any day
};

class LocalClockTest : public ::testing::TestWithParam<TZoneCase> {};

TEST_P(LocalClockTest, SameInstantsAndFieldsAsQtsLocalTime) {
    ZoneScope Scope(GetParam().Zone);
    TLocalClock Clock;
    int Checked = 0;
    // Every 20 minutes for three days around the transition, forwards and
    // backwards (a repeated hour must not depend on what came before), then
    // a value a week for forty years, alternating between seasons.
    const QDateTime From(GetParam().Around.addDays(-1), QTime(0, 7, 13, 250), Qt::UTC);
    QList<QDateTime> Walls;
    for (int I = 0; I < 3 * 72; ++I)
        Walls << From.addSecs(I * 1200);
    for (int I = 3 * 72 - 1; I >= 0; --I)
        Walls << From.addSecs(I * 1200);
    const int NearTransition = static_cast<int>(Walls.size());
    int SlowNear = 0;
    for (int Week = 0; Week < 52 * 40; ++Week)
        Walls << QDateTime(QDate(1990, 1, 3).addDays(Week * 7 + (Week % 2) * 180),
                           QTime(Week % 24, 59, 59, 999), Qt::UTC);
    for (int I = 0; I < Walls.size(); ++I) {
        const QDateTime &W = Walls[I];
        if (I == NearTransition) SlowNear = Clock.SlowConversions();
        const QDate D = W.date();
        const QTime T = W.time();
        const QDateTime Expected(D, T, Qt::LocalTime);
        const QDateTime Got = Clock.Make(D, T);
        ASSERT_EQ(Got.isValid(), Expected.isValid()) << W.toString().toStdString();
        if (!Expected.isValid()) continue;
        ASSERT_EQ(Got.toMSecsSinceEpoch(), Expected.toMSecsSinceEpoch())
            << GetParam().Zone << " " << W.toString(Qt::ISODateWithMs).toStdString();
        ASSERT_EQ(Clock.Instant(Expected), Expected.toMSecsSinceEpoch());
        // The local fields of the instant, both ways.
        const qint64 Ms = Expected.toMSecsSinceEpoch() + 1800 * 1000;
        const QDateTime Back = QDateTime::fromMSecsSinceEpoch(Ms, Qt::LocalTime);
        QDate Ld;
        QTime Lt;
        Clock.ToLocal(Ms, &Ld, &Lt);
        ASSERT_EQ(Ld, Back.date()) << GetParam().Zone << " " << Ms;
        ASSERT_EQ(Lt, Back.time()) << GetParam().Zone << " " << Ms;
        if (Expected.date() == D && Expected.time() == T) {
            EXPECT_EQ(Got.date(), D);
            EXPECT_EQ(Got.time(), T);
        }
        ++Checked;
    }
    EXPECT_GT(Checked, Walls.size() * 9 / 10);
    // Away from transitions Qt is asked about once per stretch between
    // them, not for every value.
    EXPECT_LT(Clock.SlowConversions() - SlowNear, (Walls.size() - NearTransition) / 10)
        << GetParam().Zone;
}

INSTANTIATE_TEST_SUITE_P(Zones, LocalClockTest,
                         ::testing::Values(TZoneCase{"America/New_York", QDate(2024, 3, 10)},
                                           TZoneCase{"America/New_York", QDate(2024, 11, 3)},
                                           TZoneCase{"Europe/Berlin", QDate(2023, 10, 29)},
                                           TZoneCase{"Australia/Lord_Howe", QDate(2024, 4, 7)},
                                           TZoneCase{"Pacific/Apia", QDate(2011, 12, 30)},
                                           TZoneCase{"UTC", QDate(2024, 6, 1)}),
                         [](const ::testing::TestParamInfo<TZoneCase> &I) {
                             std::string N =
                                 std::string(I.param.Zone) + "_" +
                                 I.param.Around.toString(QStringLiteral("yyyyMMdd")).toStdString();
                             for (char &C : N)
                                 if (!std::isalnum(static_cast<unsigned char>(C))) C = '_';
                             return N;
                         });

} // namespace
