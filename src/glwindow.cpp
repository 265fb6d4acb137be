#include "glwindow.h"
GLWindow* curr_win = nullptr;
bool GLWindow::force_headless = false;
GLWindow::GLWindow(const char* t, int w, int h, int b, bool f) : title(t), fullscreen(f), width(w), height(h), bpp(b) {}
GLWindow::~GLWindow() {}
void GLWindow::resize(int, int, int, int) {}
void GLWindow::flip() {}
bool GLWindow::is_done() { return done; }
