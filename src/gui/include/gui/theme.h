// The window's fixed dark theme and the gradient previews of the palette list.
#pragma once

#include <QIcon>
#include <QImage>
#include <QString>
#include <array>
#include <map>
#include <string_view>
#include <vector>

#include "batch/palette_preview.h"
#include "flir_sdk/enums.h"

namespace gui {

// One named colour of the theme.
struct ThemeColor {
    std::string_view name;
    std::string_view hex;  // "#rrggbb"
};

// The theme's 19 colours, in their fixed order. The style sheet and the status label use them.
extern const std::array<ThemeColor, 19> COLORS;

// The colour of the named theme colour; an invalid QColor name for an unknown one.
QString theme_color(std::string_view name);

// The theme's style sheet with every colour name replaced by its colour; set once on the
// application before any window exists.
QString _build_stylesheet();

using batch::ColorStop;

// The preview stops of every palette preset; each list runs from the gradient's left end to its
// right end.
inline const std::map<flir::PalettePreset, std::vector<ColorStop>>& _PALETTE_COLORS = batch::PALETTE_PREVIEW_STOPS;

// An icon of width x height pixels holding the preset's gradient (see _gradient_image).
QIcon _make_palette_icon(flir::PalettePreset preset, int width = 64, int height = 14);

// The gradient itself: the stops spread evenly from the left column to the right one, every
// channel interpolated linearly and truncated toward zero. Fewer than two stops give a plain
// grey (128, 128, 128) image; a width or height below 1 gives a null image.
QImage _gradient_image(const std::vector<ColorStop>& stops, int width, int height);

}  // namespace gui
