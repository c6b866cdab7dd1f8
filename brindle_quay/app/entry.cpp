/*
 * Fills a host widget with the token sample, after loading the fonts and applying the dark theme,
 * and returns 0 even when the fonts fail to load.
 */
#include "brindle_quay/app/entry.h"

#include <bq_design_system/fonts.h>
#include <bq_design_system/theme.h>
#include <bq_design_system/tokens.h>

#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>

#include <bq_design_system/token_sample.h>

namespace bq::app {

int attach(QWidget* host, int argc, const char* const* argv) {
    (void)argc;
    (void)argv;
    // Without our fonts the interface still works in the platform's faces.
    const QString fontError = bq::loadFonts();
    if (!fontError.isEmpty()) std::fprintf(stderr, "%s\n", fontError.toLocal8Bit().constData());
    bqApplyTheme(BqTokens::dark());

    // The layout and the sample are both children of the host, so Qt deletes them with it.
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new bq::TokenSample(host));
    return 0;
}

}  // namespace bq::app
