// The window's fixed dark theme and the gradient previews of the palette list.
#pragma once

#include <QIcon>
#include <QImage>
#include <QString>

#include <array>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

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

// One colour stop of a palette preview: 8-bit red, green, blue.
struct ColorStop {
    int r, g, b;
};

// The preview stops of every palette, keyed by its preset name (ARCTIC ... WHITEHOT); each list
// runs from the gradient's left end to its right end.
extern const std::map<std::string, std::vector<ColorStop>, std::less<>> _PALETTE_COLORS;

// An icon of width x height pixels holding the palette's gradient: the stops spread evenly from
// the left column to the right one, every channel interpolated linearly and truncated toward zero.
// A palette with fewer than two stops (or an unknown name) gives a plain grey (128, 128, 128) icon.
QIcon _make_palette_icon(std::string_view palette_name, int width = 64, int height = 14);

// The pixels behind _make_palette_icon, for callers that need the picture itself.
QImage _palette_gradient_image(std::string_view palette_name, int width, int height);

}  // namespace gui
