// The tool bar's paint-mode button, and what the main window does when the tool settings change: the
// document windows follow the tool, the brush preview goes before the brush changes.
#include "document/CustomLayer.h"
#include "document/FastLayerList.h"
#include "document/FrameList.h"
#include "editor/shell/FormEdit.h"
#include "editor/shell/FormMain.h"
#include "editor/shell/FormMainData.h"
#include "editor/shell/MainActions.h"
#include "editor/shell/ToolDriver.h"
#include "services/Lang.h"
#include "services/Settings.h"
#include "widgets/VellApplication.h"

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>

namespace vell {

namespace {

// The paint modes' button images: a solid swatch (Normal), a cleared checker (Clear), half of each
// (Opacity).
QIcon PaintModeIcon(int mode) {
    QIcon icon;
    for (const int side : {16, 32}) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        const int m = side / 8, inner = side - 2 * m, cell = std::max(2, inner / 4);
        const QRect box(m, m, inner, inner);
        if (mode != 0)
            for (int y = 0; y < inner; y += cell)
                for (int x = 0; x < inner; x += cell)
                    painter.fillRect(
                        QRect(m + x, m + y, std::min(cell, inner - x), std::min(cell, inner - y)),
                        ((x + y) / cell) % 2 ? QColor(0xC0, 0xC0, 0xC0) : QColor(Qt::white));
        if (mode == 0) painter.fillRect(box, QColor(0x30, 0x50, 0xC0));
        if (mode == 2) {
            QPolygon half;
            half << box.topLeft() << box.bottomLeft() << box.bottomRight();
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(0x30, 0x50, 0xC0, 160));
            painter.drawPolygon(half);
        }
        painter.setPen(QColor(0x40, 0x40, 0x40));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(box.adjusted(0, 0, -1, -1));
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace

void TFormMain::CreateToolControls() {
    // The tool bar's paint-mode button: shows the mode in effect, its menu the three modes.
    D->ToolBtnMode = new QToolButton(this);
    D->ToolBtnMode->setObjectName(QStringLiteral("ToolBtnMode"));
    D->ToolBtnMode->setPopupMode(QToolButton::InstantPopup);
    auto* modeMenu = new QMenu(D->ToolBtnMode);
    D->ToolBtnMode->setMenu(modeMenu);
    for (int tag = 0; tag < 3; ++tag) {
        QAction* action =
            Action(static_cast<TActionId>(static_cast<int>(TActionId::actToolModeNormal) + tag));
        if (action->icon().isNull()) action->setIcon(PaintModeIcon(tag));
        modeMenu->addAction(action);
    }
    if (D->ToolBarTool != nullptr) {
        D->ToolBarTool->addSeparator();
        D->ToolBarTool->addWidget(D->ToolBtnMode);
    }
    D->ToolBtnMode->setIcon(Action(TActionId::actToolModeNormal)->icon());

    connect(D->Tools, &TToolSettings::toolChanging, this, [this](uint8_t from, uint8_t to) {
        if (TDocumentWindow* window = ActiveImageWindow()) window->Tools().ToolChanging(from, to);
    });
    connect(D->Tools, &TToolSettings::toolChanged, this, [this] {
        for (TDocumentWindow* window : EditWindows())
            window->Tools().UpdateSelectionCursor();
        UpdateActions();
    });
    // The brush preview shows the old brush: it goes before the brush changes.
    connect(D->Tools, &TToolSettings::penChanging, this, [this] {
        if (TDocumentWindow* window = ActiveImageWindow();
            window != nullptr && (D->Tools->Tool() == dtPen || D->Tools->Tool() == dtReplace))
            window->Tools().RemoveBrushPreview();
    });
    connect(D->Tools, &TToolSettings::paintModeChanged, this, [this] { UpdateActions(); });
    D->Tools->ReloadPenTiles();
}

uint8_t TFormMain::PaintMode() const {
    TDocumentWindow* window = ActiveImageWindow();
    return D->Tools->PaintModeOn(window != nullptr ? window->Tools().ToolLayer() : nullptr);
}

void TFormMain::AfterActionUpdate() {
    if (D->ToolBtnViewZoom != nullptr) {
        const TDocumentWindow* window = ActiveImageWindow();
        D->ToolBtnViewZoom->setText(
            QStringLiteral("%1%").arg(window != nullptr ? window->View().Zoom() : 100));
    }
    // The button shows the mode in effect: Normal on a layer without alpha, whatever was chosen.
    if (D->ToolBtnMode == nullptr) return;
    QAction* current =
        Action(static_cast<TActionId>(static_cast<int>(TActionId::actToolModeNormal) + PaintMode()));
    D->ToolBtnMode->setIcon(current->icon());
    D->ToolBtnMode->setToolTip(current->text().remove(QLatin1Char('&')));
}

} // namespace vell
