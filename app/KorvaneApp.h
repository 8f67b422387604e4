#pragma once

#include <QApplication>

namespace korvane {

// The application object: names the program (the title of its message
// boxes), sets its icon and runs the main dialog until it closes.
class CKorvaneApp : public QApplication {
    Q_OBJECT

public:
    CKorvaneApp(int& argc, char** argv);

    // Shows the main dialog modally; always false, since the program ends
    // when the dialog closes.
    bool InitInstance();
};

}  // namespace korvane
