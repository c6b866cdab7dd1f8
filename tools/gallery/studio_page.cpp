/*
 * Lays two Studio widgets edge to edge, the light one first; addWidget parents both to the page,
 * which is returned without a parent for the caller to own.
 */
#include "studio_page.h"

#include <bq_studio/studio_view.h>
#include <bq_app_testing/studio_fixture.h>

#include <QHBoxLayout>
#include <QWidget>

QWidget* studioPage() {
    using namespace bq::studio;
    auto* page = new QWidget;
    auto* row = new QHBoxLayout(page);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (const bool dark : {false, true})
        row->addWidget(new Studio(fixture::syntheticMarket(10, 30), Embed::analytics, dark, true, {},
                                  desktopStudioKey(QStringLiteral("synthetic"), QStringLiteral("SPX"), dark)));
    return page;
}
