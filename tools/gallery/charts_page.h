#pragma once
// The gallery's chart page and the switch between it and the interface kit.
#include <QStringList>

class QWidget;

// Lays out window as a tab row over two pages: the interface kit (kit) and a
// page of time-series charts of synthetic daily bars with volume in both
// schemes, and the volatility studio. "--page charts" (or "studio") in args
// opens on that page.
void galleryPages(QWidget& window, QWidget* kit, const QStringList& args);
