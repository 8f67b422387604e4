#include "app/KorvaneApp.h"

int main(int argc, char* argv[]) {
    korvane::CKorvaneApp app(argc, argv);
    app.InitInstance();
    return 0;
}
