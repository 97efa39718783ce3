/*
 * Holds the font of one chat side and moves it between settings, the buddy store's XML attributes
 * and the older comma-separated settings text. A new font starts from the current account's font
 * when there is one. Each reader changes only what its input supplies, so a partial read leaves
 * the other fields as they were.
 */
#include "settings/uChatFont.h"

#include "net/CvStrTools.h"
#include "net/KZXml.h"
#include "platform/TextCodec.h"
#include "settings/uAccounts.h"
#include "settings/uSettings.h"

TChatFont::TChatFont(bool userFont) {
    const TSettings* settings = CurrentSettings();
    if (const TAccount* account = settings ? settings->CurrentAccount() : nullptr)
        Assign(userFont ? &account->UserFont : &account->MyFont);
}

void TChatFont::Assign(const TChatFont* other) {
    if (!other || other == this)
        return;
    Name = other->Name;
    Size = other->Size;
    Style = other->Style;
    Color = other->Color;
}

std::string TChatFont::StyleText() const {
    // Bold plus underline gives "1010".
    std::string s;
    for (bool on : {Style.Bold, Style.Italic, Style.Underline, Style.StrikeOut})
        s.push_back(on ? '1' : '0');
    return s;
}

void TChatFont::SetStyleText(std::string_view text) {
    if (text.size() < 4) {
        Style = {};
        return;
    }
    // Any character other than '1' counts as off.
    Style.Bold = text[0] == '1';
    Style.Italic = text[1] == '1';
    Style.Underline = text[2] == '1';
    Style.StrikeOut = text[3] == '1';
}

bool TChatFont::LoadFromXml(const TXmlNode* node) {
    if (!node)
        return false;
    const TXmlNodeParamList& p = node->Params();
    const TXmlNodeParam* name = p.Find("name");
    if (!name)
        return false;
    Name = name->Value();
    Size = static_cast<uint8_t>(p.ReadInteger("size", 12));
    // An absent style attribute keeps the current style, while a present one of the wrong length
    // clears it.
    if (const TXmlNodeParam* style = p.Find("style")) {
        if (style->Value().size() == 4)
            SetStyleText(style->Value());
        else
            Style = {};
    }
    // An unreadable colour falls back to the current colour, so the field keeps its value.
    if (const TXmlNodeParam* color = p.Find("color"))
        Color = StringToColorDef(color->Value(), Color);
    return true;
}

void TChatFont::SaveToXml(TXmlNode* node) const {
    TXmlNodeParamList& p = node->Params();
    p.AddParam("name", Name);
    p.AddParam("size", std::to_string(Size));
    p.AddParam("style", StyleText());
    p.AddParam("color", ColorToString(Color));
}

void TChatFont::SetIniText(std::string_view text) {
    const std::vector<std::string> pieces = SplitText(text, ",");
    // With fewer than four comma pieces nothing changes. For example, "Arial,10,1000,clRed" gives
    // Arial 10, bold, red.
    if (pieces.size() <= 3)
        return;
    Name = pieces[0];
    Size = static_cast<uint8_t>(StrToIntDef(Trim(pieces[1]), 12));
    // Unlike the XML reader, a style of the wrong length here keeps the current style instead of
    // clearing it.
    const std::string style = Trim(pieces[2]);
    if (style.size() == 4)
        SetStyleText(style);
    Color = StringToColorDef(pieces[3], Color);
}
