// The launcher's icons, one per system symbol name the screens use, drawn by the program
// itself.
#pragma once

#include <QColor>
#include <QIcon>

#include <string_view>

namespace vl::launcher::app {

// The icon of that symbol in the colour given (the text colour when invalid); an empty
// icon for a name outside the table.
QIcon symbol(std::string_view name, QColor tint = {});

}  // namespace vl::launcher::app
