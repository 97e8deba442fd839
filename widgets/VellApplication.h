#pragma once
// The programs' application object: an exception that reaches the event loop is shown in a
// "Vellumar" box and the program goes on, instead of ending it.
#include <QApplication>

namespace vell {

class TVellApplication : public QApplication {
    Q_OBJECT
public:
    TVellApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// Shows the message of the exception being handled (call from a catch block).
void ShowCurrentException();

} // namespace vell
