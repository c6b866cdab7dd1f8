#include "brindle_quay/app/entry.h"

#include <QVBoxLayout>
#include <QWidget>

#include "brindle_quay/app/token_sample.h"

namespace bq::app {

int attach(QWidget* host, int argc, const char* const* argv) {
    (void)argc;
    (void)argv;
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new TokenSample(host));
    return 0;
}

}  // namespace bq::app
