#pragma once
#include "pch_std.h"
#include <QtCore>
