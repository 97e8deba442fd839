#pragma once
// The per-type options of a file about to be written, one small modal dialog per type. None reads or
// writes a setting: the caller passes the values in through a parameter struct and keeps what comes
// out. This header holds what they share (the frame of the dialog and the alpha choice) and the
// dialogs whose only option is the alpha channel: BMP, PNG, TIFF and icons. GIF, TGA, cursor, native
// and JPEG options have their own headers.
#include <optional>

#include <QString>

#include "services/ui/FormLang.h"

class QCheckBox;
class QGridLayout;

namespace vell {

// The "with alpha channel" choice. Until the user ticks or clears the box it follows the document:
// a document whose layers carry alpha is written with it.
struct TAlphaOption {
    // In: the document's layers carry alpha (the box's state while the user has not chosen).
    bool DocumentAlpha = true;
    // Set once the user changed the box in an options dialog; from then on it wins.
    std::optional<bool> Chosen;

    bool Value() const { return Chosen.value_or(DocumentAlpha); }
};

struct TAlphaParams {
    TAlphaOption Alpha;
};

// The frame of every options dialog: a caption, rows of controls, the alpha box when the type keeps
// alpha, OK and Cancel.
class TFormSaveOptions : public TFormLang {
    Q_OBJECT
protected:
    TFormSaveOptions(QWidget* parent, const QString& caption, bool withAlpha);

    void SetAlpha(const TAlphaOption& alpha);
    // The option given, with the box's state as the choice when the user changed it (or had chosen).
    TAlphaOption GetAlpha() const;

    // The rows of the type's own controls, above the alpha box.
    QGridLayout* Grid = nullptr;
    QCheckBox* CheckAlpha = nullptr;

private:
    TAlphaOption FAlpha;
};

// A dialog whose only option is the alpha channel.
class TFormAlphaOnly : public TFormSaveOptions {
    Q_OBJECT
public:
    void SetParams(const TAlphaParams& params) { SetAlpha(params.Alpha); }
    TAlphaParams GetParams() const { return TAlphaParams{GetAlpha()}; }

protected:
    TFormAlphaOnly(QWidget* parent, const QString& caption) : TFormSaveOptions(parent, caption, true) {}
};

class TFormBmp : public TFormAlphaOnly {
    Q_OBJECT
public:
    explicit TFormBmp(QWidget* parent = nullptr);
};

class TFormPng : public TFormAlphaOnly {
    Q_OBJECT
public:
    explicit TFormPng(QWidget* parent = nullptr);
};

class TFormTiff : public TFormAlphaOnly {
    Q_OBJECT
public:
    explicit TFormTiff(QWidget* parent = nullptr);
};

class TFormIcoOpt : public TFormAlphaOnly {
    Q_OBJECT
public:
    explicit TFormIcoOpt(QWidget* parent = nullptr);
};

// Each shows its dialog modally over parent; on OK params take the choice and the result is true.
bool ExecuteFormBmp(QWidget* parent, TAlphaParams& params);
bool ExecuteFormPng(QWidget* parent, TAlphaParams& params);
bool ExecuteFormTiff(QWidget* parent, TAlphaParams& params);
bool ExecuteFormIcoOpt(QWidget* parent, TAlphaParams& params);

} // namespace vell
