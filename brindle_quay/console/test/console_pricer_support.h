#pragma once
// Shared set-up of the pricer tests: the seeded firm with the pricer's
// stand-in routes, a shown pricer page, and the request fixtures.
#include "console_support.h"

#include <QFile>

#include <bq_api/format.h>
#include <bq_design_system/pages.h>
#include <bq_testing/stand_pricer.h>

#include <bq_console/pricer.h>

namespace bq::console::test {

// The bytes of a request fixture (its closing line end dropped).
inline QByteArray pricerFixture(const char* name) {
    QFile f(QStringLiteral(BQ_TEST_DATA_DIR "/pricer/") + QString::fromLatin1(name));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
    QByteArray b = f.readAll();
    while (b.endsWith('\n')) b.chop(1);
    return b;
}

struct PricerBed {
    Firm f;
    bq::testing::PricerStandIn pricer{f.apiServer, f.hosted};
    ConsolePricerScreen* page;
    Shown shown;
    explicit PricerBed(bq::testing::StandFirm::Options o = {}, QSize size = {1400, 1000})
        : f(o), page(new ConsolePricerScreen(*f.ctl)), shown(page, size) {}

    pricer::One* one() const { return page->one(); }
    pricer::Batch* batch() const { return page->batch(); }
    QList<bq::testing::HttpRequest> greeksRequests() const { return pricer.requestsTo(QStringLiteral("v1/greeks/named")); }
    bool calc() {
        one()->calc();
        return waitFor([this] { return !one()->busy(); });
    }
    bool runBatch() {
        batch()->run();
        return waitFor([this] { return !batch()->busy(); }, 20000);
    }
};

}  // namespace bq::console::test
