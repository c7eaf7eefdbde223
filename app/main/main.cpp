#include "app/shellui/TarnwickApp.h"

int main(int argc, char** argv)
{
    return tarnwick::TarnwickApp::run(argc, argv);
}
