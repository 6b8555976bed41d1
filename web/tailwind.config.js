/** Utility classes are collected from the templates and from the C++ view
 *  code that picks classes (colours by health, current navigation item). */
module.exports = {
  content: ['./templates/**/*.html', '../src/server/**/*.cpp'],
  darkMode: 'class',
  theme: {
    extend: {
      colors: {
        ground: '#0e0a07',
        card: '#171310',
        ink: '#e7e9e5',
        fade: '#9fb9ce',
        accent: '#ffbd81',
        'accent-bright': '#ffd2a6',
        edge: '#3a2a20',
        'steel-edge': '#4a3d31',
        deep: '#5a3828',
      },
    },
  },
  plugins: [],
};
