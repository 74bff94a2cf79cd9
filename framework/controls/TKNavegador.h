#pragma once
// The record navigator in the suite's dress: Spanish hints and the suite's button bitmaps
// (resources "dbn_<word>", two glyph images each).

#include "platform/ui/DBNavigator.h"

class TKNavegador : public kv::DBNavigator {
    Q_OBJECT
public:
    explicit TKNavegador(QWidget* AOwner = nullptr);

    // The twelve hints and resource words, in button order.
    static const QStringList& Hints();
    static const QStringList& ResourceWords();
    // "dbn_" + the button's resource word.
    static QString ResourceName(kv::NavigateBtn button);
};
