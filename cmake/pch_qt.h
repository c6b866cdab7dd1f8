#pragma once
#include "pch_std.h"
#include <QtCore>
#include <QtGui>
#include <QtWidgets>
