// File > Extract Sprites: the sprite window, at most one per main window; the command brings an open
// one to the front. The window opens its sprites as new images through the main window.
#include "editor/commands/FileCommandParts.h"
#include "editor/dialogs/FormExtractSprites.h"
#include "editor/shell/CommandRegistry.h"
#include "editor/shell/DocumentWindow.h"
#include "editor/shell/FormMain.h"
#include "widgets/WinPlace.h"

#include <QPointer>

#include <memory>

namespace vell {

void RegisterSpriteCommands(TFormMain& main, TCommandRegistry& registry) {
    auto window = std::make_shared<QPointer<TFormExtractSprites>>();
    registry.Add(TActionId::actFileExtractSprites, cnNoSpline, [window, &main](const TCommandContext&) {
        // A window closed but not deleted yet is gone: shown again it would be deleted under the user.
        if (!window->isNull() && !(*window)->isHidden()) {
            (*window)->showNormal();
            (*window)->raise();
            (*window)->activateWindow();
            return;
        }
        TExtractSpritesHooks hooks;
        hooks.OpenNewImage = [&main](const std::function<void(TFrameList&)>& build) {
            main.OpenInNewWindow([&build](TDocumentWindow* edit) {
                edit->LoadFromBuilder(
                    0, [&build](TDocumentWindow* target, int32_t) { build(*target->Document()); });
                return true;
            });
        };
        // A window of its own above the main window, freed when closed.
        auto* form = new TFormExtractSprites(&main, std::move(hooks));
        *window = form;
        // Over the main window and wholly on its screen (a window of its own would open at the corner).
        PlaceWhollyOnScreen(form, &main);
        form->show();
    });
}

} // namespace vell
