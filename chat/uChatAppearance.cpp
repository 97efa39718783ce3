#include "chat/uChatAppearance.h"

#include "chat/uChatWritter.h"
#include "platform/FileUtil.h"
#include "platform/TextCodec.h"
#include "settings/uBuddyListExtended.h"

#include <algorithm>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>

const TNamedColor BackgroundColors[20] = {{"Black", clBlack},
                                          {"Maroon", clMaroon},
                                          {"Green", clGreen},
                                          {"Olive", clOlive},
                                          {"Navy", clNavy},
                                          {"Purple", clPurple},
                                          {"Teal", clTeal},
                                          {"Gray", clGray},
                                          {"Silver", clSilver},
                                          {"Red", clRed},
                                          {"Lime", clLime},
                                          {"Yellow", clYellow},
                                          {"Blue", clBlue},
                                          {"Fuchsia", clFuchsia},
                                          {"Aqua", clAqua},
                                          {"White", clWhite},
                                          {"Moneygreen", clMoneyGreen},
                                          {"SkyBlue", clSkyBlue},
                                          {"Cream", clCream},
                                          {"MedGray", clMedGray}};

int BackgroundColorIndex(TColor color) {
    for (int i = 0; i < 20; ++i)
        if (BackgroundColors[i].Value == color)
            return i + 1;
    return 0;
}

namespace {

std::string Extension(const std::string& name) {
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : UpperCase(name.substr(dot));
}

std::unique_ptr<TChatFont>& OwnFontOf(TExtContact& partner, bool userFont) {
    return userFont ? partner.UserFont : partner.OwnFont;
}

} // namespace

int BackgroundPictureKind(const std::string& fileName) {
    const std::string ext = Extension(fileName);
    if (ext == ".BMP")
        return 0;
    if (ext == ".GIF" || ext == ".ICO")
        return 2;
    return 1;
}

std::vector<TBackgroundPicture> ListBackgroundPictures(const std::string& folder) {
    std::vector<TBackgroundPicture> pictures;
    const std::string path = IncludeTrailingPathDelimiter(folder);
    DIR* dir = ::opendir(path.c_str());
    if (!dir)
        return pictures;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        const std::string ext = Extension(name);
        struct stat st {};
        if (name[0] == '.' || ::stat((path + name).c_str(), &st) != 0 || S_ISDIR(st.st_mode))
            continue;
        if (ext == ".BMP" || ext == ".JPEG" || ext == ".JPG" || ext == ".GIF" || ext == ".ICO")
            pictures.push_back({name, BackgroundPictureKind(name)});
    }
    ::closedir(dir);
    std::sort(pictures.begin(), pictures.end(),
              [](const TBackgroundPicture& a, const TBackgroundPicture& b) { return a.Caption < b.Caption; });
    return pictures;
}

int FindBackgroundPicture(const std::vector<TBackgroundPicture>& pictures, const std::string& imageFile) {
    const std::string name = ExtractFileName(imageFile);
    if (name.empty())
        return -1;
    // File names differ by letter case here: "Sea.jpg" is another file than "sea.jpg".
    for (size_t i = 0; i < pictures.size(); ++i)
        if (pictures[i].Caption == name)
            return int(i);
    return -1;
}

std::vector<std::string> BuildBackgroundPreview(TColor color, const std::string& folder,
                                                const std::string& caption, int alignment) {
    const std::string colorText = HtmlColorText(color);
    const std::string picture = IncludeTrailingPathDelimiter(folder) + caption;
    std::vector<std::string> lines = {
        "<HTML><HEAD><TITLE>Colvane3 Background Viewer(Yeah Fernhaze)</TITLE><style type=\"text/css\">"};
    const bool hasPicture = !caption.empty();
    if (!hasPicture) {
        lines.push_back("body {background-color: " + colorText + "}");
    } else if (alignment == 0) {
        lines.insert(lines.end(),
                     {"body {background-color: " + colorText + ";",
                      "background-image: url('" + FileUrl(picture) + "');", "background-position: center;",
                      "background-repeat: no-repeat;", "background-attachment: fixed}"});
    } else if (alignment == 1) {
        lines.insert(lines.end(), {"body {background-color: " + colorText + ";",
                                   "background-image: url('" + FileUrl(picture) + "');",
                                   "background-repeat: repeat;", "background-attachment: fixed}"});
    }
    if (alignment == 2 && hasPicture)
        lines.push_back(
            "</style></HEAD><body leftmargin=\"0\" topmargin=\"0\" marginwidth =\"0\"><p style=\"position: "
            "absolute; right: 0%; top: 0%; z-index: 1; width: 100%; height: 100%\"><img width=\"100%\" "
            "height=\"100%\" src=\"" +
            FileUrl(picture) +
            "\"></p><p style=\"position: absolute; z-index: 2\">Preview:<br>Line 1<br>Line 2<br>Line "
            "3</p></BODY></HTML>");
    else if (alignment == 2)
        lines.push_back("</style></HEAD><BODY onContextmenu=\"return false\"><br>Vorschau</BODY></HTML>");
    else
        lines.push_back(
            "</style></HEAD><BODY onContextmenu=\"return false\">Preview:<br>Line 1<br>Line 2<br>Line "
            "3</BODY></HTML>");
    return lines;
}

TChatFont StartFont(const TExtContact& partner, bool userFont) {
    TChatFont font(userFont);
    if (const TChatFont* own = userFont ? partner.UserFont.get() : partner.OwnFont.get())
        font.Assign(own);
    return font;
}

void ApplyFontChoice(TExtContact& partner, bool userFont, const TChatFont& chosen) {
    std::unique_ptr<TChatFont>& own = OwnFontOf(partner, userFont);
    const TColor color = own ? own->Color : TChatFont(userFont).Color;
    if (!own)
        own = std::make_unique<TChatFont>(userFont);
    own->Name = chosen.Name;
    own->Size = std::clamp<uint8_t>(chosen.Size, 1, 255);
    own->Style = chosen.Style;
    own->Color = color;
}

void ApplyColorChoice(TExtContact& partner, bool userFont, TColor color) {
    std::unique_ptr<TChatFont>& own = OwnFontOf(partner, userFont);
    if (!own)
        own = std::make_unique<TChatFont>(userFont);
    own->Color = ResolveSystemColor(color);
}

TChatBackground StartBackground(const TExtContact& partner) {
    TChatBackground background;
    if (partner.Background)
        background.Assign(partner.Background.get());
    return background;
}

void ApplyBackgroundChoice(TExtContact& partner, const TChatBackground& chosen) {
    if (!partner.Background)
        partner.Background = std::make_unique<TChatBackground>();
    partner.Background->Assign(&chosen);
    partner.Background->Color = ResolveSystemColor(chosen.Color);
}
