/*
 * Adds the hint as one extra format beside the text already set.
 */
#include "gui/kit/ui_factories.h"

#include <QMimeData>

namespace orvalis {

void mark_clipboard_secret(QMimeData& data) {
  data.setData(QString::fromLatin1(CLIPBOARD_SECRET_HINT), QByteArrayLiteral("secret"));
}

}  // namespace orvalis
