/*
 * Holds a chat background's colour, picture file and alignment. It starts from the current
 * account's default background when an account is logged in. It is read and written as XML
 * attributes or as the older "||"-separated settings text.
 */
#include "settings/uChatbackground.h"

#include "net/CvStrTools.h"
#include "net/KZXml.h"
#include "platform/TextCodec.h"
#include "settings/uAccounts.h"
#include "settings/uSettings.h"

TChatBackground::TChatBackground() {
    const TSettings* settings = CurrentSettings();
    if (const TAccount* account = settings ? settings->CurrentAccount() : nullptr)
        Assign(&account->Background);
}

void TChatBackground::Assign(const TChatBackground* other) {
    if (!other || other == this)
        return;
    Color = other->Color;
    ImageFile = other->ImageFile;
    Alignment = other->Alignment;
}

bool TChatBackground::Equals(const TChatBackground& other) const {
    return Color == other.Color && ImageFile == other.ImageFile && Alignment == other.Alignment;
}

bool TChatBackground::HasNoImage() const {
    // A file name made only of blanks counts as no picture.
    return Trim(ImageFile).empty();
}

void TChatBackground::LoadFromXml(const TXmlNode* node) {
    if (!node)
        return;
    const TXmlNodeParamList& p = node->Params();
    // An unreadable colour keeps the current one.
    if (const TXmlNodeParam* color = p.Find("color"))
        Color = StringToColorDef(color->Value(), Color);
    ImageFile = p.ReadValue("image_file", ImageFile);
    Alignment = static_cast<uint8_t>(p.ReadInteger("image_alignment", Alignment));
}

void TChatBackground::SaveToXml(TXmlNode* node) const {
    TXmlNodeParamList& p = node->Params();
    p.AddParam("color", ColorToString(Color));
    p.AddParam("image_file", ImageFile);
    p.AddParam("image_alignment", std::to_string(Alignment));
    // This value is derived from the file name on each save, and LoadFromXml does not read it
    // back.
    p.AddParam("no_image", HasNoImage() ? "1" : "0");
}

void TChatBackground::SetIniText(std::string_view text) {
    const std::vector<std::string> pieces = SplitText(text, "||");
    if (pieces.size() < 4) {
        Color = clWhite;
        ImageFile.clear();
        Alignment = 0;
        return;
    }
    // The third piece is skipped. "clNavy||bg.jpg||x||1" gives navy, bg.jpg and alignment 1. An
    // unreadable colour gives white and an unreadable alignment gives 0.
    Color = StringToColorDef(pieces[0], clWhite);
    ImageFile = pieces[1];
    Alignment = static_cast<uint8_t>(StrToIntDef(Trim(pieces[3]), 0));
}
