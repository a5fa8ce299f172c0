#!/usr/bin/python3
"""Renders TANU's window artwork: the 800x400 background and the 120x120 knob.

Everything is drawn from height maps lit by one light from the upper left, at several times the
final resolution, then averaged down, so every edge is anti-aliased. The random textures come from
a fixed seed, so a run gives the same pictures every time.

Usage: render_artwork.py OUTPUT_DIR
Writes background.png and knob1.png .. knob4.png (four identical knobs) into OUTPUT_DIR.
"""

import math
import os
import sys

import numpy as np
from PIL import Image, ImageDraw, ImageFont
from scipy import ndimage

FONT_DIR = "/usr/share/fonts/truetype/dejavu"
SANS_BOLD = os.path.join(FONT_DIR, "DejaVuSans-Bold.ttf")
SANS = os.path.join(FONT_DIR, "DejaVuSans.ttf")

WIDTH, HEIGHT = 800, 400
KNOB_SIZE = 120
KNOB_CENTRES_X = (124, 308, 492, 676)
KNOB_CENTRE_Y = 200
BAND_LABELS = ("LOW", "LowMid", "HighMid", "High")
TITLE = "TANU"
SUBTITLE = "FOUR-BAND TONE EQUALISER"
CREDIT = "Designed and built by Pellruna"

WOOD_HEIGHT = 25

# Direction towards the light: from the upper left, fairly high.
LIGHT = np.array([-0.45, -0.65, 0.62])
LIGHT = LIGHT / np.linalg.norm(LIGHT)


def smoothstep(edge0, edge1, x):
    t = np.clip((x - edge0) / (edge1 - edge0), 0.0, 1.0)
    return t * t * (3.0 - 2.0 * t)


def downsample(a, factor):
    """Box-filters an (H*f, W*f[, C]) array down to (H, W[, C])."""
    h, w = a.shape[0] // factor, a.shape[1] // factor
    if a.ndim == 2:
        return a.reshape(h, factor, w, factor).mean(axis=(1, 3))
    return a.reshape(h, factor, w, factor, a.shape[2]).mean(axis=(1, 3))


def pixel_grid(width, height, factor):
    """Coordinates of the sample centres, in final-pixel units (pixel edges on integers)."""
    ys = (np.arange(height * factor) + 0.5) / factor
    xs = (np.arange(width * factor) + 0.5) / factor
    return np.meshgrid(xs, ys)


def normals(height_map, factor, strength=1.0):
    """Surface normals of a height map given in final-pixel units."""
    gy, gx = np.gradient(height_map * strength)
    gx *= factor
    gy *= factor
    n = np.stack([-gx, -gy, np.ones_like(gx)], axis=-1)
    return n / np.linalg.norm(n, axis=-1, keepdims=True)


def diffuse(n):
    """Lambert term relative to a flat surface (1.0 on flat ground)."""
    return np.clip(n @ LIGHT, 0.0, None) / LIGHT[2]


def specular(n, shininess):
    half = LIGHT + np.array([0.0, 0.0, 1.0])
    half = half / np.linalg.norm(half)
    return np.clip(n @ half, 0.0, None) ** shininess


def text_mask(width, height, factor, text, font_path, size, centre, tracking=0.0):
    """Coverage of a line of text centred at `centre` (final-pixel units), at the supersampled size."""
    font = ImageFont.truetype(font_path, int(round(size * factor)))
    image = Image.new("L", (width * factor, height * factor), 0)
    draw = ImageDraw.Draw(image)
    advances = [font.getlength(c) for c in text]
    total = sum(advances) + tracking * factor * (len(text) - 1)
    # Vertical centre from the cap height, so lines with and without descenders sit alike.
    top, bottom = font.getbbox("H")[1], font.getbbox("H")[3]
    x = centre[0] * factor - total / 2.0
    y = centre[1] * factor - (top + bottom) / 2.0
    for c, advance in zip(text, advances):
        draw.text((x, y), c, font=font, fill=255)
        x += advance + tracking * factor
    return np.asarray(image, dtype=np.float64) / 255.0


def blur(a, sigma):
    return ndimage.gaussian_filter(a, sigma, mode="nearest")


def shift(a, dx, dy):
    return ndimage.shift(a, (dy, dx), order=1, mode="nearest")


def composite(base, colour, alpha):
    """Paints `colour` (RGB array or triple) over `base` with coverage `alpha`."""
    alpha = alpha[..., None]
    return base * (1.0 - alpha) + np.asarray(colour) * alpha


# ----------------------------------------------------------------------------------------------
# Knob


def render_knob(rng):
    f = 6
    size = KNOB_SIZE
    x, y = pixel_grid(size, size, f)
    cx = cy = size / 2.0
    dx, dy = x - cx, y - cy
    r = np.hypot(dx, dy)
    theta = np.arctan2(dx, -dy)  # 0 at 12 o'clock, clockwise

    radius = size / 2.0
    skirt_inner = 50.0
    cap_radius = 47.0

    # The knob turns, so its own shading must not depend on direction: everything below is a
    # function of the radius only, apart from the grip ridges and the pointer. The sense of light
    # comes from the well it sits in.
    cap_noise = ndimage.gaussian_filter1d(rng.normal(size=600), 1.0) * 2.5
    spun = np.interp(r * 7.0, np.arange(cap_noise.size), cap_noise)

    # Cap: spun metal, a shallow dome with a bright band where the circular tool marks catch the light.
    dome = 1.0 - (r / cap_radius) ** 2
    cap = 0.27 + 0.05 * dome + 0.014 * spun * smoothstep(4.0, 14.0, r)
    cap += 0.06 * np.exp(-((r - 31.0) / 9.0) ** 2)
    cap -= 0.05 * smoothstep(cap_radius - 6.0, cap_radius, r)

    # Skirt: a slope falling away from the cap, with fine grip ridges around the rim.
    ridges = 0.5 + 0.5 * np.cos(theta * 80.0)
    slope = np.clip((r - skirt_inner) / (radius - skirt_inner), 0.0, 1.0)
    skirt = 0.25 - 0.13 * slope ** 1.3 + 0.07 * (ridges - 0.5) * (1.0 - 0.6 * slope)
    skirt += 0.08 * np.exp(-((r - skirt_inner - 0.7) / 0.8) ** 2)

    # Between cap and skirt a narrow dark channel; the cap's rim has a thin bright chamfer.
    channel = 0.09 + 0.03 * smoothstep(cap_radius, skirt_inner, r)
    chamfer = np.exp(-((r - (cap_radius - 0.8)) / 0.6) ** 2)

    value = np.where(r < cap_radius, cap, np.where(r < skirt_inner, channel, skirt))
    value = value + 0.22 * chamfer
    # The outer edge darkens as it turns away from the viewer.
    value -= 0.07 * smoothstep(radius - 2.5, radius, r)

    # Engraved pointer: a dark groove from the rim at 12 o'clock down to 15 px above the centre,
    # with a light edge along its right-hand side and around its inner end.
    half_width = 1.7
    groove_bottom = cy - 15.0
    to_end = np.hypot(dx, y - groove_bottom)
    along_groove = y < groove_bottom
    distance = np.where(along_groove, np.abs(dx), to_end)
    groove = 1.0 - smoothstep(half_width - 0.3, half_width + 0.3, distance)
    rim_distance = np.where(along_groove, dx, to_end)
    edge_light = np.exp(-((rim_distance - (half_width + 0.6)) / 0.5) ** 2)
    groove_floor = 0.03 + 0.04 * np.clip(y / groove_bottom, 0.0, 1.0)
    value = value * (1.0 - groove) + groove_floor * groove
    value += 0.42 * edge_light * (1.0 - groove)

    value = np.clip(value, 0.0, 1.0)
    # A hint of cool blue in the dark grey, like anodised aluminium.
    rgb = np.stack([value * 0.97, value * 0.99, value * 1.05], axis=-1)

    # Coverage of the disc of radius 60, anti-aliased by the supersampling.
    alpha = (r <= radius).astype(np.float64)

    premultiplied = downsample(rgb * alpha[..., None], f)
    coverage = downsample(alpha, f)
    colour = np.where(coverage[..., None] > 0, premultiplied / np.maximum(coverage[..., None], 1e-9), 0.0)
    rgba = np.concatenate([np.clip(colour, 0, 1), coverage[..., None]], axis=-1)
    return Image.fromarray(np.round(rgba * 255.0).astype(np.uint8), "RGBA")


# ----------------------------------------------------------------------------------------------
# Background


def wood_texture(width, rows, f, rng, flip):
    """Albedo (RGB) of a varnished strip of dark wood, grain running along the strip."""
    _, y = pixel_grid(width, rows, f)
    if flip:
        y = rows - y
    warp = blur(rng.normal(size=(rows * f, width * f)), (6 * f, 70 * f)) * 900.0
    fibres = blur(rng.normal(size=(rows * f, width * f)), (0.35 * f, 25 * f)) * 9.0
    t = y * 0.55 + warp
    rings = 0.5 + 0.5 * np.sin(t * 2.0 * math.pi / 3.1)
    rings = rings ** 3
    light = np.array([0.44, 0.26, 0.14])
    dark = np.array([0.19, 0.10, 0.05])
    mix = np.clip(0.45 + 0.35 * rings + 0.18 * fibres, 0.0, 1.0)
    return dark + (light - dark) * mix[..., None]


def screw(x, y, cx, cy, slot_angle, radius=6.5):
    """Height, coverage and albedo of a slotted screw head centred at (cx, cy)."""
    dx, dy = x - cx, y - cy
    r = np.hypot(dx, dy)
    head = np.clip(1.0 - (r / radius) ** 2, 0.0, None)
    height = 1.6 * np.sqrt(head)
    c, s = math.cos(slot_angle), math.sin(slot_angle)
    across = np.abs(-s * dx + c * dy)
    slot = (1.0 - smoothstep(0.7, 1.1, across)) * (r < radius - 0.8)
    height = height - 1.4 * slot
    coverage = (r <= radius).astype(np.float64)
    return height, coverage, slot


def render_background(rng):
    f = 3
    w, h = WIDTH, HEIGHT
    x, y = pixel_grid(w, h, f)

    # --- Panel: a purple powder-coated plate with a fine grain.
    grain = blur(rng.normal(size=(h * f, w * f)), 0.45 * f) * 2.2
    mottle = blur(rng.normal(size=(h * f, w * f)), 18 * f) * 35.0
    height = grain * 0.16

    # Recessed wells, one per knob: a soft wall from the panel down to the floor under the knob.
    well_outer, well_inner = 66.0, 60.5
    well_cov = np.zeros_like(x)
    for cx in KNOB_CENTRES_X:
        r = np.hypot(x - cx, y - KNOB_CENTRE_Y)
        depth = smoothstep(well_outer, well_inner, r)
        height = height - 5.0 * depth
        well_cov = np.maximum(well_cov, depth)

    # Scale dots around each well along the knob's 288 degree travel.
    dots = np.zeros_like(x)
    for cx in KNOB_CENTRES_X:
        for i in range(11):
            angle = math.radians(-144.0 + 28.8 * i)
            end = i in (0, 5, 10)
            rr = 75.0 if end else 74.0
            px, py = cx + rr * math.sin(angle), KNOB_CENTRE_Y - rr * math.cos(angle)
            size = 1.9 if end else 1.3
            d = np.hypot(x - px, y - py)
            dots = np.maximum(dots, 1.0 - smoothstep(size - 0.35, size + 0.35, d))

    # Lettering: name and subtitle raised from the plate, band labels and credit printed on it.
    title = text_mask(w, h, f, TITLE, SANS_BOLD, 66, (w / 2, 72), tracking=20)
    subtitle = text_mask(w, h, f, SUBTITLE, SANS_BOLD, 21, (w / 2, 306), tracking=5)
    credit = text_mask(w, h, f, CREDIT, SANS, 11.5, (w / 2, 338), tracking=1.2)
    labels = np.zeros_like(x)
    for cx, label in zip(KNOB_CENTRES_X, BAND_LABELS):
        labels = np.maximum(labels, text_mask(w, h, f, label, SANS_BOLD, 14, (cx, 112), tracking=1.0))

    raised = blur(title, 1.1 * f) * 3.2 + blur(subtitle, 0.7 * f) * 1.6
    height = height + raised

    n = normals(height, f)
    lambert = diffuse(n)
    spec = specular(n, 40)
    # The letters are smooth metal: lit from their own relief without the plate's grain.
    letter_n = normals(raised, f)
    letter_lambert = diffuse(letter_n)[..., None]
    letter_spec = specular(letter_n, 25)[..., None]

    top = np.array([0.40, 0.25, 0.56])
    bottom = np.array([0.30, 0.17, 0.44])
    vertical = smoothstep(0.0, h, y)[..., None]
    albedo = top + (bottom - top) * vertical
    albedo = albedo * (1.0 + 0.045 * mottle[..., None])

    # Soft vignette towards the ends and a broad sheen across the middle of the plate.
    vignette = 1.0 - 0.18 * ((x - w / 2) / (w / 2)) ** 4 - 0.10 * ((y - h / 2) / (h / 2)) ** 2
    sheen = 0.06 * np.exp(-(((y - 150) / 150.0) ** 2) - ((x - 330) / 420.0) ** 2)

    panel = albedo * (0.35 + 0.65 * lambert[..., None]) * vignette[..., None]
    panel += sheen[..., None] + 0.10 * spec[..., None]

    # Well floors are deep and dark; the knob hides most of them.
    floor = smoothstep(0.6, 1.0, well_cov)
    panel = composite(panel, np.array([0.06, 0.04, 0.08]), 0.85 * floor)
    # Shadow of the knob cast onto the lower wall of each well.
    knob_shadow = np.zeros_like(x)
    for cx in KNOB_CENTRES_X:
        r = np.hypot(x - cx - 1.2, y - KNOB_CENTRE_Y - 3.0)
        knob_shadow = np.maximum(knob_shadow, 1.0 - smoothstep(58.0, 66.0, r))
    panel *= (1.0 - 0.55 * knob_shadow)[..., None]

    # Raised lettering: grey metal faces, with a shadow cast down and to the right.
    brushed = 1.0 + 0.035 * blur(rng.normal(size=(h * f, w * f)), (0.3 * f, 30 * f)) * 30.0
    for mask, offset, strength, top_y, bottom_y in ((title, 3.0, 0.55, 40.0, 104.0),
                                                    (subtitle, 1.6, 0.45, 294.0, 318.0)):
        shadow = blur(shift(mask, offset * 0.6 * f, offset * f), 1.6 * f)
        panel *= (1.0 - strength * shadow * (1.0 - mask))[..., None]
        # Brushed grey metal, a little lighter at the top of each letter.
        t = smoothstep(top_y, bottom_y, y)[..., None]
        face = np.array([0.70, 0.70, 0.73]) * (1.0 - t) + np.array([0.50, 0.50, 0.53]) * t
        face_lit = face * brushed[..., None] * (0.45 + 0.55 * letter_lambert) + 0.30 * letter_spec
        panel = composite(panel, face_lit, mask)

    # Printed lettering: light grey ink with a faint dark halo so it reads on the purple.
    for mask, ink in ((labels, np.array([0.84, 0.84, 0.87])), (credit, np.array([0.72, 0.71, 0.76]))):
        halo = blur(shift(mask, 0.5 * f, 0.8 * f), 0.8 * f)
        panel *= (1.0 - 0.45 * halo * (1.0 - mask))[..., None]
        panel = composite(panel, ink, mask)
    panel = composite(panel, np.array([0.80, 0.79, 0.84]), dots * 0.85)

    # --- Wooden strips along the top and bottom edges, each with a screw at both ends.
    for top_strip in (True, False):
        y0 = 0 if top_strip else h - WOOD_HEIGHT
        rows = slice(y0 * f, (y0 + WOOD_HEIGHT) * f)
        sx, sy = x[rows], y[rows] - y0
        albedo = wood_texture(w, WOOD_HEIGHT, f, rng, flip=not top_strip)
        # Rounded long edges.
        edge = np.minimum(sy, WOOD_HEIGHT - sy)
        wood_height = 2.5 * smoothstep(0.0, 4.0, edge) + blur(rng.normal(size=sx.shape), 0.6 * f) * 0.08

        screw_slots = np.zeros_like(sx)
        screw_cov = np.zeros_like(sx)
        screw_height = np.zeros_like(sx)
        for scx, angle in ((17.0, 0.6 if top_strip else 2.3), (w - 17.0, 1.9 if top_strip else 0.2)):
            sh, cov, slot = screw(sx, sy, scx, WOOD_HEIGHT / 2.0, angle)
            screw_height = np.maximum(screw_height, sh)
            screw_cov = np.maximum(screw_cov, cov)
            screw_slots = np.maximum(screw_slots, slot)
            # Countersunk seat around the head.
            seat = np.hypot(sx - scx, sy - WOOD_HEIGHT / 2.0)
            wood_height = wood_height - 1.2 * (1.0 - smoothstep(6.5, 8.5, seat))

        wn = normals(wood_height, f)
        wood = albedo * (0.30 + 0.75 * diffuse(wn)[..., None]) + 0.22 * specular(wn, 60)[..., None]
        # Varnish sheen along the strip.
        wood += 0.05 * np.exp(-((sy - WOOD_HEIGHT * 0.35) / 5.0) ** 2)[..., None]

        srn = normals(screw_height, f)
        metal = np.array([0.62, 0.62, 0.64])
        screw_lit = metal * (0.25 + 0.7 * diffuse(srn)[..., None]) + 0.55 * specular(srn, 30)[..., None]
        screw_lit = composite(screw_lit, np.array([0.10, 0.10, 0.11]), screw_slots * 0.9)
        strip = composite(wood, screw_lit, screw_cov)
        panel[rows] = strip

    # Shadows of the strips on the plate, deeper under the top strip since the light comes from above.
    dist_top = y - WOOD_HEIGHT
    dist_bottom = (h - WOOD_HEIGHT) - y
    occlusion = 0.50 * np.exp(-np.clip(dist_top, 0, None) / 3.0) * (dist_top > 0) \
        + 0.22 * np.exp(-np.clip(dist_bottom, 0, None) / 1.5) * (dist_bottom > 0)
    panel *= (1.0 - occlusion)[..., None]

    rgb = np.clip(downsample(panel, f), 0.0, 1.0)
    alpha = np.ones(rgb.shape[:2] + (1,))
    rgba = np.concatenate([rgb, alpha], axis=-1)
    return Image.fromarray(np.round(rgba * 255.0).astype(np.uint8), "RGBA")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)

    knob = render_knob(np.random.default_rng(7))
    for i in range(1, 5):
        knob.save(os.path.join(out, "knob%d.png" % i), optimize=True)

    background = render_background(np.random.default_rng(11))
    background.save(os.path.join(out, "background.png"), optimize=True)


if __name__ == "__main__":
    main()
