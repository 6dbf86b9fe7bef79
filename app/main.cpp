#include "app/zorvane_app.h"

int main(int argc, char* argv[]) {
    CZorvaneApp app(argc, argv);
    return app.Run();
}
