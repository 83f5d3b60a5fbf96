pragma Singleton
import QtQuick
import Quorvel.Look

// The two palettes of the Basic style. A window sets `palette: Palettes.of(isDarkPhase)`; the palette then
// reaches every control and label inside it, and with it the day phase (Theme.isDarkColor).
QtObject {
    function of(isDarkPhase) { return isDarkPhase ? night : day }

    readonly property Palette day: Palette {
        window: Theme.windowColor(false)
        windowText: Theme.foreground(Theme.Primary, false)
        base: "#ffffff"
        alternateBase: "#f2f2f4"
        text: Theme.foreground(Theme.Primary, false)
        placeholderText: Theme.foreground(Theme.Tertiary, false)
        button: "#ffffff"
        buttonText: Theme.foreground(Theme.Primary, false)
        brightText: "#ffffff"
        highlight: Theme.brandGold
        highlightedText: "#1c1c1e"
        light: "#ffffff"
        midlight: "#e9e9ec"
        mid: "#c7c7cc"
        dark: "#8e8e93"
        shadow: "#000000"
        link: "#2b6fd6"
        toolTipBase: "#ffffff"
        toolTipText: Theme.foreground(Theme.Primary, false)
    }

    readonly property Palette night: Palette {
        window: Theme.windowColor(true)
        windowText: Theme.foreground(Theme.Primary, true)
        base: "#2a2b30"
        alternateBase: "#313238"
        text: Theme.foreground(Theme.Primary, true)
        placeholderText: Theme.foreground(Theme.Tertiary, true)
        button: "#3a3b41"
        buttonText: Theme.foreground(Theme.Primary, true)
        brightText: "#ffffff"
        highlight: Theme.brandGold
        highlightedText: "#1c1c1e"
        light: "#55565c"
        midlight: "#45464c"
        mid: "#35363b"
        dark: "#1e1f23"
        shadow: "#000000"
        link: "#78a8f0"
        toolTipBase: "#2a2b30"
        toolTipText: Theme.foreground(Theme.Primary, true)
    }
}
