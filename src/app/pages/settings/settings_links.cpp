#include "app/pages/settings/settings_links.h"

#include "kit/common/links.h"

#include <QDesktopServices>

namespace quillora {

QUrl SettingsLinks::privacy() const { return Links::privacy(); }

bool SettingsLinks::openPrivacy() const { return QDesktopServices::openUrl(Links::privacy()); }

}  // namespace quillora
