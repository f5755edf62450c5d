#pragma once

namespace klarinto {

// Makes the view models known to QML under "Klarinto.Models 1.0" (uncreatable: the program builds
// them) so views can name their enums and types; call once before loading QML.
void registerModelTypes();

} // namespace klarinto
