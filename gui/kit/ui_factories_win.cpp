/*
 * Adds three Windows clipboard formats beside the text, each given the same four-byte zero; the
 * application/x-qt-windows-mime prefix has Qt register each named format as written.
 */
#include "gui/kit/ui_factories.h"

#include <QMimeData>

namespace orvalis {

void mark_clipboard_secret(QMimeData& data) {
  const QByteArray zero(4, '\0');  // a DWORD 0
  data.setData(QStringLiteral("application/x-qt-windows-mime;value=\"ExcludeClipboardContentFromMonitorProcessing\""),
               zero);
  data.setData(QStringLiteral("application/x-qt-windows-mime;value=\"CanIncludeInClipboardHistory\""), zero);
  data.setData(QStringLiteral("application/x-qt-windows-mime;value=\"CanUploadToCloudClipboard\""), zero);
}

}  // namespace orvalis
