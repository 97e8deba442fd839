/*
 * Checks that exceptions thrown while the event loop delivers an event become error messages
 * instead of ending the program. A helper object throws on request and a recorder collects the
 * messages.
 */
#include "widgets/VellApplication.h"
#include "platform/Exceptions.h"

#include "../editor/EditorTestSupport.h"

#include <QEvent>
#include <QObject>

#include <gtest/gtest.h>

namespace vell {
namespace {

class TThrower : public QObject {
public:
    bool event(QEvent* event) override {
        if (event->type() == QEvent::User) throw EVellError("broken in a handler");
        // An int carries no text, so the message shown must be the general one from the language
        // table.
        if (event->type() == QEvent::User + 1) throw 42;
        return QObject::event(event);
    }
};

TEST(VellApplication, ExceptionsReachingTheEventLoopAreShownAndTheProgramGoesOn) {
    test::EditorApplication();
    test::StartLanguage();
    test::RecordingMessages messages;
    TThrower thrower;
    QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
    QCoreApplication::postEvent(&thrower, new QEvent(static_cast<QEvent::Type>(QEvent::User + 1)));
    // Both events are delivered here; the second message proves that delivery went on after the
    // first throw.
    QCoreApplication::processEvents();
    ASSERT_EQ(messages.Messages.size(), 2u);
    EXPECT_EQ(messages.Messages[0].Text, "broken in a handler");
    EXPECT_EQ(messages.Messages[0].Caption, "Vellumar");
    EXPECT_EQ(messages.Messages[0].Icon, miError);
    EXPECT_EQ(messages.Messages[1].Text, LangManager->GetText("Message", "UnexpectedError"));
    LangManager.reset();
}

} // namespace
} // namespace vell
