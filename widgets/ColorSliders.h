#pragma once
// Slider controls for colours. A bar shows a gradient, a triangular marker at its value, two repeating
// arrow buttons and a small edit box with the value as a number. Three bars in a panel edit one colour
// in one model: hue, saturation and lightness; hue, saturation and value; or red, green and blue.
// TQrBar slides between two colours (the opacity bar). The conversions below round exactly as the
// panels need them, so a colour set on a panel comes back unchanged.
#include <QImage>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <vector>

class QLineEdit;
class QToolButton;

namespace vell {

// Colour values are $00BBGGRR; the HSL panel converts with HSLToRGB and RGBToHSL of the tone tables.
// hue in degrees (in: the hue kept for greys; out: 0..359), saturation and value 0..255.
void BarRGBToHSV(int32_t color, int32_t& hue, int32_t& saturation, int32_t& value);
int32_t BarHSVToRGB(int32_t hue, int32_t saturation, int32_t value);

class TQrHslCustomPanel;

// The metrics of the bars at the screen's resolution.
struct TQrBarMetrics {
    int32_t BarHeight, GradientHeight, ButtonSize, Margin, EditWidth, MarkerWidth, MarkerHeight, Gap;
    static TQrBarMetrics Current();
};

class TQrHslBar : public QWidget {
    Q_OBJECT
public:
    explicit TQrHslBar(QWidget* parent = nullptr);

    using TNotifyEvent = std::function<void(QWidget* sender)>;

    double GetValue() const { return FValue; }
    // Clamped to MinVal..MaxVal; raises no event.
    void SetValue(double value);
    double MinVal = 0;
    double MaxVal = 100;

    virtual int32_t GetLeftColor() const { return 0; }
    virtual void SetLeftColor(int32_t) {}
    virtual int32_t GetRightColor() const { return 0; }
    virtual void SetRightColor(int32_t) {}
    // Redraws the gradient image from the current values (nothing while it is empty).
    void FillGradient();
    // Focuses the bar's edit box.
    void FocusEdit();

    TNotifyEvent OnChanged;
    TNotifyEvent OnPageUp;
    TNotifyEvent OnPageDown;
    TNotifyEvent OnKillFocus;

    // The panel the bar belongs to, nullptr for a bar of its own.
    TQrHslCustomPanel* Panel = nullptr;

    // Parts, for the owner and for tests.
    QToolButton* LeftButton() const { return FLeft; }
    QToolButton* RightButton() const { return FRight; }
    QWidget* PaintBox() const { return FPaintBox; }
    QLineEdit* Edit() const { return FEdit; }
    const QImage& GradientImage() const { return FGradient; }
    // Left edge of the marker in the paint box.
    int32_t MarkerLeft() const;
    int32_t GradientLeft() const { return FMetrics.Margin; }

protected:
    // The colour (value $00BBGGRR) of gradient column x of w; the base draws nothing.
    virtual bool ColumnColor(int32_t x, int32_t w, int32_t& color) const;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class TQrBarPaintBox;
    void LayoutParts();
    void PaintBar(QWidget* box);
    void TrackTo(int32_t x);
    // Steps by delta from a button or key, with the notification when the value changed.
    void StepBy(double delta);
    void EditChanged();
    void Notify();

    TQrBarMetrics FMetrics;
    QToolButton* FLeft;
    QToolButton* FRight;
    QWidget* FPaintBox;
    QLineEdit* FEdit;
    QImage FGradient;
    double FValue = 0;
    bool FGuard = false;
    bool FTracking = false;
};

// A bar between two colours.
class TQrBar : public TQrHslBar {
    Q_OBJECT
public:
    explicit TQrBar(QWidget* parent = nullptr);
    int32_t GetLeftColor() const override { return FLeftColor; }
    void SetLeftColor(int32_t color) override;
    int32_t GetRightColor() const override { return FRightColor; }
    void SetRightColor(int32_t color) override;
    void SetEditTabStop(bool on);

protected:
    bool ColumnColor(int32_t x, int32_t w, int32_t& color) const override;

private:
    int32_t FLeftColor = 0;
    int32_t FRightColor = 0xFFFFFF;
};

#define VELL_BAR_KIND(Name)                                                                                  \
    class Name : public TQrHslBar {                                                                          \
    public:                                                                                                  \
        explicit Name(QWidget* parent = nullptr);                                                            \
                                                                                                             \
    protected:                                                                                               \
        bool ColumnColor(int32_t x, int32_t w, int32_t& color) const override;                               \
    };
VELL_BAR_KIND(TQrHueBar)
VELL_BAR_KIND(TQrSatuBar)
VELL_BAR_KIND(TQrLightBar)
VELL_BAR_KIND(TQrHsvHueBar)
VELL_BAR_KIND(TQrHsvSatuBar)
VELL_BAR_KIND(TQrHsvValueBar)
VELL_BAR_KIND(TQrRedBar)
VELL_BAR_KIND(TQrGreenBar)
VELL_BAR_KIND(TQrBlueBar)
#undef VELL_BAR_KIND

// Bars stacked in one panel, editing one colour.
class TQrHslCustomPanel : public QWidget {
    Q_OBJECT
public:
    explicit TQrHslCustomPanel(QWidget* parent = nullptr);
    virtual void SetPanelColor(int32_t) {}
    virtual int32_t GetPanelColor() const { return 0; }
    const std::vector<TQrHslBar*>& Bars() const { return FBars; }

    // Sender: the panel.
    std::function<void(QWidget* sender)> OnChanged;
    // Handed to every bar (the sender is the bar).
    void SetOnPageUp(const std::function<void(QWidget*)>& handler);
    void SetOnPageDown(const std::function<void(QWidget*)>& handler);
    void SetOnKillFocus(const std::function<void(QWidget*)>& handler);

    // A bar's value was set: refills the gradients that depend on it.
    virtual void BarValueSet(TQrHslBar* bar) { (void)bar; }

protected:
    void AddBar(TQrHslBar* bar);
    void resizeEvent(QResizeEvent* event) override;

private:
    std::vector<TQrHslBar*> FBars;
};

class TQrHslPanel : public TQrHslCustomPanel {
    Q_OBJECT
public:
    explicit TQrHslPanel(QWidget* parent = nullptr);
    void SetPanelColor(int32_t color) override;
    int32_t GetPanelColor() const override;
    void BarValueSet(TQrHslBar* bar) override;
    double Hue() const { return HueBar->GetValue(); }
    double Satu() const { return SatuBar->GetValue(); }
    double Light() const { return LightBar->GetValue(); }
    TQrHueBar* HueBar;
    TQrSatuBar* SatuBar;
    TQrLightBar* LightBar;
};

class TQrHsvPanel : public TQrHslCustomPanel {
    Q_OBJECT
public:
    explicit TQrHsvPanel(QWidget* parent = nullptr);
    void SetPanelColor(int32_t color) override;
    int32_t GetPanelColor() const override;
    void BarValueSet(TQrHslBar* bar) override;
    double Hue() const { return HueBar->GetValue(); }
    double Satu() const { return SatuBar->GetValue(); }
    double Value() const { return ValueBar->GetValue(); }
    TQrHsvHueBar* HueBar;
    TQrHsvSatuBar* SatuBar;
    TQrHsvValueBar* ValueBar;
};

class TQrRGBPanel : public TQrHslCustomPanel {
    Q_OBJECT
public:
    explicit TQrRGBPanel(QWidget* parent = nullptr);
    void SetPanelColor(int32_t color) override;
    int32_t GetPanelColor() const override;
    void BarValueSet(TQrHslBar* bar) override;
    int32_t Red() const;
    int32_t Green() const;
    int32_t Blue() const;
    void SetRed(int32_t v);
    void SetGreen(int32_t v);
    void SetBlue(int32_t v);
    bool GetChameleon() const { return FChameleon; }
    void SetChameleon(bool on);
    TQrRedBar* RedBar;
    TQrGreenBar* GreenBar;
    TQrBlueBar* BlueBar;

private:
    bool FChameleon = true;
};

} // namespace vell
