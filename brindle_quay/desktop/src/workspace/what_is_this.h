#pragma once
// The help button of the exposure views and the analysis: a "What is this?"
// icon button that opens a modal dialog with a title and a scrolling body.
#include <bq_design_system/controls.h>

#include <QString>

class BqOverlayLayer;

namespace bq::desktop {

class WhatIsThis : public BqIconButton {
    Q_OBJECT
public:
    // body: paragraphs separated by blank lines.
    WhatIsThis(QString title, QString body, QWidget* parent = nullptr);
    // Opens the dialog over the window; returns its layer.
    BqOverlayLayer* open();
    const QString& title() const { return title_; }
    const QString& body() const { return body_; }

private:
    QString title_, body_;
};

}  // namespace bq::desktop
