#pragma once
// The strip of quick smileys under a chat's message box: the pictures of the network's strip places
// (18 for Colvane and ICQ, 21 for MSN), each with its code as hint; a click inserts the code.
// Colvane and MSN pictures stand still; ICQ pictures animate. The pictures keep their places; when
// the strip is too narrow for all of them, those that would be cut at its right edge give way to a
// "more" button at the end of the strip whose menu holds them.
#include <QLabel>

#include <cstdint>
#include <functional>
#include <string>

class TSmileyStripPicture : public QLabel {
    Q_OBJECT
public:
    TSmileyStripPicture(const std::string& code, QWidget* parent);
    const std::string& Code() const { return FCode; }
    std::function<void(const std::string& code)> OnInsert;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    std::string FCode;
};

// Fills strip (replacing pictures it made before) and keeps it fitted to its width; returns the
// number of pictures.
int BuildSmileyStrip(QWidget* strip, uint8_t network,
                     const std::function<void(const std::string& code)>& insert);
// Shows the pictures that fit in the strip's width, and the "more" button (object name
// "SmileyStripMore", its menu holding the others) when some do not.
void FitSmileyStrip(QWidget* strip);
// The same once the strip is first shown (at once when it is shown already): most chats never
// show their strip, and its pictures are read from disk. A later call replaces an earlier wish.
void BuildSmileyStripWhenShown(QWidget* strip, uint8_t network,
                               std::function<void(const std::string& code)> insert);
