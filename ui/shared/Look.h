#pragma once

class QQmlEngine;

// Sets up the look of every window, once, after the application object exists and before the first QML
// loads: Qt Quick Controls' Basic style, the fonts (Inter for text, DejaVu Sans Mono for the monospaced
// design, Material Icons for symbols) and the application font. Calling it again does nothing.
void installLook();

// Makes the application's QML modules ("import Quorvel.Look", "import Quorvel.Main") resolvable in an engine.
void prepareQmlEngine(QQmlEngine &engine);
